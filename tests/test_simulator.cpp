// Reads the device simulator the way the window does.
#include "frmmain/present/displaystate.h"
#include "tests/support/runprocess.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>

namespace {

using namespace std::chrono_literals;

const std::string simulator = TQ7VSIM_EXE;

// Starts the simulator on a free port and gives its URL.
std::string start(std::unique_ptr<TBackgroundProcess> &process, std::vector<std::string> args) {
    // The program's own name goes first as argv[0]. Port 0 lets the system pick a free port, which
    // is then known only from the printed line.
    args.insert(args.begin(), {simulator, "--port", "0"});
    process = std::make_unique<TBackgroundProcess>(simulator, args);
    const std::string line = process->readline();
    std::smatch url;
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns a
    // string. Without a match the URL comes back empty.
    EXPECT_TRUE(std::regex_search(line, url, std::regex("http://127\\.0\\.0\\.1:[0-9]+"))) << line;
    return url.str();
}

TEST(Simulator, ReadsLikeADevice) {
    std::unique_ptr<TBackgroundProcess> process;
    const std::string url = start(process, {"--uid", "abc"});
    for (int read = 0; read < 3; ++read) {
        TReplies replies;
        ASSERT_EQ(readdevice(url, "abc", replies, 5000), TReadCode::complete);
        const TDisplayState state =
            makedisplaystate(TReadCode::complete, replies.value0, replies.value1, replies.value2,
                             replies.value3, replies.value4);
        EXPECT_FALSE(state.messagetext);
        // Allows 16 to 28 degrees. The literal is split before the C because the hex escape would
        // otherwise take it as a further digit.
        EXPECT_TRUE(std::regex_match(state.temperaturetext, std::regex("(1[6-9]|2[0-8]) \xC2\xB0"
                                                                       "C")))
            << state.temperaturetext;
        EXPECT_TRUE(std::regex_match(state.humiditytext, std::regex("([7-9][0-9]) %")))
            << state.humiditytext;
        EXPECT_EQ(state.titletext, "DA7DAruz v0.3 | Demo growing room");
        EXPECT_EQ(state.paneltexts[0], "Sim online");
        EXPECT_EQ(state.paneltexts[1], "Climate ok");
        for (const auto &colour : state.outputcolours)
            EXPECT_TRUE(colour) << "every output mode is a known word";
    }
}

TEST(Simulator, Misbehaviour) {
    struct Case {
        std::vector<std::string> args;
        std::string uid;
        int waitms;
        TReadCode code;
    };
    // No row gives --uid, and 1234 is what the simulator answers to then, as the complete reads in
    // the next test show. A wrong uid, a short reply and status 500 all end as tooshort; only the
    // slow reply with its wait of 200 ends as failed.
    const Case cases[] = {
        {{}, "wrong", 5000, TReadCode::tooshort},
        {{"--short"}, "1234", 5000, TReadCode::tooshort},
        {{"--status", "500"}, "1234", 5000, TReadCode::tooshort},
        {{"--slow", "2000"}, "1234", 200, TReadCode::failed},
    };
    for (const Case &c : cases) {
        std::unique_ptr<TBackgroundProcess> process;
        const std::string url = start(process, c.args);
        TReplies replies;
        EXPECT_EQ(readdevice(url, c.uid, replies, c.waitms), c.code)
            << testing::PrintToString(c.args);
    }
}

TEST(Simulator, SeveralControllersAndOneMisbehaving) {
    // Not through start, which reads a single line: here each of the three controllers prints a
    // URL of its own.
    auto process = std::make_unique<TBackgroundProcess>(
        simulator, std::vector<std::string>{simulator, "--port", "0", "--count", "3",
                                            "--misbehaving", "1", "--short"});
    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i) {
        const std::string line = process->readline();
        std::smatch url;
        ASSERT_TRUE(std::regex_search(line, url, std::regex("http://127\\.0\\.0\\.1:[0-9]+")))
            << line;
        urls.push_back(url.str());
    }
    EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), 3u);
    // --misbehaving counts from 0, so 1 makes the second controller the short one.
    const TReadCode expected[] = {TReadCode::complete, TReadCode::tooshort, TReadCode::complete};
    std::set<std::string> temperatures;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        TReplies replies;
        EXPECT_EQ(readdevice(urls[i], "1234", replies, 5000), expected[i]) << urls[i];
        // The short controller is left out of the further reads. The other two add 5 each, the 10
        // that the total below counts on.
        for (int read = 0; read < 5 && expected[i] == TReadCode::complete; ++read) {
            readdevice(urls[i], "1234", replies, 5000);
            temperatures.insert(std::string(replies.value3[2]));
        }
    }
    EXPECT_GT(temperatures.size(), 1u) << "each controller drifts on its own";
    // Every port tells the status requests of all controllers: 5 for each
    // of the 3 first reads, 5 for each of the 10 further ones; the short
    // controller's replies count too.
    for (const std::string &url : urls) {
        // 3 + 10 reads make 13, and 13 times 5 requests make 65. All three ports must say the same
        // number, so asking for /served does not itself count.
        const auto served = httplib::Client(url).Get("/served");
        ASSERT_TRUE(served);
        EXPECT_EQ(served->body, "65\n") << url;
    }
}

// A steady controller keeps what it was set, read after read, until a
// POST to its control changes it; a setting that will not do changes
// nothing, and on the command line is a usage error.
TEST(Simulator, SteadyAsSetAndChangedWhileItRuns) {
    std::unique_ptr<TBackgroundProcess> process;
    const std::string url =
        start(process, {"--steady", "--temperature", "35.5", "--humidity", "60", "--set",
                        "heating=0", "--set", "lighting_mode=neutral", "--set", "bad_humidity=1"});
    const auto status = [&url] {
        TReplies replies;
        EXPECT_EQ(readdevice(url, "1234", replies, 5000), TReadCode::complete);
        return decodestatus(replies);
    };
    for (int read = 0; read < 3; ++read) {
        const TDeviceStatus now = status();
        EXPECT_EQ(now.temperature, 35.5);
        EXPECT_EQ(now.humidity, 60);
        EXPECT_FALSE(now.flag(TFlag::heating));
        EXPECT_TRUE(now.flag(TFlag::badhumidity));
        EXPECT_EQ(now.mode(TFlag::lighting), TOutputMode::neutral);
    }
    httplib::Client control(url);
    const auto post = [&control](const std::string &form) {
        const auto answer = control.Post("/control", form, "application/x-www-form-urlencoded");
        return answer ? answer->status : 0;
    };
    EXPECT_EQ(post("temperature=12&phase=mushroom&red=1"), 200);
    TDeviceStatus now = status();
    EXPECT_EQ(now.temperature, 12);
    EXPECT_EQ(now.phase, TPhase::mushroom);
    EXPECT_TRUE(now.flag(TFlag::red));
    for (const std::string bad : {"temperature=hot", "heating=2", "heating_mode=fast",
                                  "phase=fruit", "nosuch=1", "humidity=40&temperature=nan"}) {
        EXPECT_EQ(post(bad), 400) << bad;
        now = status();
        EXPECT_EQ(now.temperature, 12) << bad << ": nothing changed";
        EXPECT_EQ(now.humidity, 60) << bad;
    }
    // A reading taken away, as a controller without its sensor sends it,
    // and given back.
    EXPECT_EQ(post("temperature=missing"), 200);
    now = status();
    EXPECT_EQ(now.temperature, std::nullopt);
    EXPECT_EQ(now.humidity, 60);
    EXPECT_EQ(post("humidity=missing&temperature=20"), 200);
    now = status();
    EXPECT_EQ(now.temperature, 20);
    EXPECT_EQ(now.humidity, std::nullopt);
    const auto refused = runprocess(simulator, {simulator, "--set", "heating_mode=fast"}, {}, 10s);
    EXPECT_EQ(refused.exitstatus, 3);
    EXPECT_NE(refused.err.find("\"heating_mode\" takes off, on or neutral"), std::string::npos)
        << refused.err;
}

// A drifting controller's lamps and modes change for one read at a time:
// no read shows a change that the read before it showed too.
TEST(Simulator, PassingChangesLastOneRead) {
    std::unique_ptr<TBackgroundProcess> process;
    const std::string url = start(process, {"--seed", "7"});
    // The first read serves as the resting state, so it must be free of passing changes itself;
    // otherwise the reads after it would differ one after another and fail below.
    const TDeviceStatus base = [&url] {
        TReplies replies;
        readdevice(url, "1234", replies, 5000);
        return decodestatus(replies);
    }();
    int changed = 0;
    bool before = false;
    for (int read = 0; read < 300; ++read) {
        TReplies replies;
        ASSERT_EQ(readdevice(url, "1234", replies, 5000), TReadCode::complete);
        const TDeviceStatus now = decodestatus(replies);
        // Temperature and humidity are left out, because they drift and need not return to their
        // first values.
        const bool differs = now.flags != base.flags || now.modes != base.modes;
        // Two differing reads in a row fail, even if they show different changes; a single one
        // between two plain reads passes.
        EXPECT_FALSE(differs && before) << "read " << read << " kept a change";
        changed += differs;
        before = differs;
    }
    // Without this the loop would also pass for a controller that never changes.
    EXPECT_GT(changed, 0) << "some read showed a passing change";
}

// A stop that comes as soon as it says where it serves, before its servers'
// loops may have begun, still ends it, with status 0.
TEST(Simulator, StopsOnASignalRightAfterItStarts) {
    for (int run = 0; run < 20; ++run) {
        std::unique_ptr<TBackgroundProcess> process;
        start(process, {"--count", "3"});
        kill(process->processid(), run % 2 ? SIGINT : SIGTERM);
        ASSERT_EQ(process->waitexit(30s), 0) << "run " << run;
    }
}

} // namespace
