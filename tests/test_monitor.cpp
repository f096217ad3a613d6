// The monitoring programs' core: the devices file, safe texts and the three
// reports of a read.
#include "common/timers.h"
#include "common/workers.h"
#include "frmmain/present/displaystate.h"
#include "monitor/core/devicesfile.h"
#include "monitor/core/exposition.h"
#include "monitor/core/jsonwriter.h"
#include "monitor/core/readlog.h"
#include "monitor/core/report.h"
#include "monitor/core/safetext.h"
#include "monitor/core/scraper.h"
#include "monitor/core/utctime.h"
#include "monitor/exporter/answerreserve.h"
#include "monitor/exporter/reloader.h"
#include "monitor/exporter/statuspage.h"
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/outside.h"
#include "tests/support/readonce.h"
#include "tests/support/resolvernamespace.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// The second argument of parsedevices is the name its messages begin with; no file is opened here.
// An empty uid= counts as given and yields an empty UID, while a section without the key is an
// error, as one of the bad texts shows.
TEST(DevicesFile, GoodAndBad) {
    const auto good = parsedevices(
        "; rooms\n[room-a]\nurl=http://a\nuid=1\n[B_2.x]\nurl=http://b\nuid=\n", "devices.ini");
    ASSERT_FALSE(good.error) << *good.error;
    ASSERT_EQ(good.devices.size(), 2u);
    EXPECT_EQ(good.devices[0].name, "room-a");
    EXPECT_EQ(good.devices[0].uid, "1");
    EXPECT_EQ(good.devices[1].url, "http://b");
    EXPECT_EQ(good.devices[1].uid, "");

    std::string toomany;
    for (int i = 0; i <= 10000; ++i)
        toomany += "[d" + std::to_string(i) + "]\nurl=x\nuid=\n";
    const std::pair<std::string, std::string> bad[] = {
        {toomany, "devices.ini:30001: more than 10000 devices"},
        {"[room a]\nurl=x\n", "devices.ini:1: bad device name \"room a\""},
        {"[a]\nuid=1\n", "devices.ini:1: device \"a\" has no url"},
        {"[a]\nurl=x\n\nport=1\n", "devices.ini:4: unknown key \"port\""},
        {"[a]\nurl=x\nurl=y\n", "devices.ini:3: url given twice"},
        {"[a]\nurl=x\njunk\n", "devices.ini:3: a line without a key"},
        {"[Room]\nurl=x\nuid=\n[room]\nurl=y\n",
         "devices.ini:4: device \"room\" is also named \"Room\""},
        {"[a]\nurl=x\n", "devices.ini:1: device \"a\" has no uid="},
        {"; nothing\n", "devices.ini: no devices"},
    };
    for (const auto &[text, error] : bad) {
        const auto result = parsedevices(text, "devices.ini");
        ASSERT_TRUE(result.error) << text;
        // Just the beginning is compared: the message may go on after the place and the cause.
        EXPECT_TRUE(result.error->starts_with(error)) << *result.error;
    }
}

TEST(DevicesFile, RoomLimits) {
    // A limit may be negative, have a fraction or be missing, and a missing one stays an empty
    // optional, not zero. The second section sets none, so it also shows that the limits of the
    // first do not leak into the next.
    const auto good = parsedevices("[a]\nurl=x\nuid=\ntemperature_min=18\ntemperature_max=26.5\n"
                                   "humidity_max=-0.5\n[b]\nurl=y\nuid=\n",
                                   "devices.ini");
    ASSERT_FALSE(good.error) << *good.error;
    EXPECT_EQ(good.devices[0].limits, (TRoomLimits{{18.0, 26.5}, {std::nullopt, -0.5}}));
    EXPECT_EQ(good.devices[1].limits, TRoomLimits{});
    const std::pair<std::string, std::string> bad[] = {
        {"temperature_min=1,5", "devices.ini:4: temperature_min: \"1,5\" is no decimal number"},
        {"humidity_max=abc", "devices.ini:4: humidity_max: \"abc\" is no decimal number"},
        {"humidity_min=1e2", "devices.ini:4: humidity_min: \"1e2\" is no decimal number"},
        {"humidity_min=.5", "devices.ini:4: humidity_min: \".5\" is no decimal number"},
        {"humidity_min=5.", "devices.ini:4: humidity_min: \"5.\" is no decimal number"},
        {"temperature_max=", "devices.ini:4: temperature_max: \"\" is no decimal number"},
        {"temperature_max=nan", "devices.ini:4: temperature_max: \"nan\" is no decimal number"},
        {"temperature_min=30\ntemperature_max=20", "devices.ini:1: temperature_min is above "
                                                   "temperature_max"},
        {"humidity_min=1\nhumidity_min=2", "devices.ini:5: humidity_min given twice"},
    };
    for (const auto &[lines, error] : bad) {
        const auto result = parsedevices("[a]\nurl=x\nuid=\n" + lines + "\n", "devices.ini");
        ASSERT_TRUE(result.error) << lines;
        // Here the whole message must match, unlike in the test above.
        EXPECT_EQ(*result.error, error);
    }
}

TEST(DevicesFile, WarnsWhenOthersMayReadIt) {
    TTempHome scratch;
    const auto path = (scratch.path() / "devices.ini").string();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its mode is changed and it is read.
    std::ofstream(path) << "[a]\nurl=http://a\nuid=secret\n";
    chmod(path.c_str(), 0600);
    EXPECT_FALSE(readdevicesfile(path).warning);
    // 0644 lets the group and others read the UID in the file, 0600 the owner alone. The warning
    // follows from the mode, as the content is the same in both reads.
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(readdevicesfile(path).warning);
    EXPECT_TRUE(readdevicesfile(scratch.path().string()).error) << "a directory";
}

TEST(SafeText, ValidUtf8AndCuts) {
    // Valid text comes back unchanged. In the next case the stray \xFF and the \xC3 that lacks its
    // second byte are replaced by one U+FFFD each, and the b between them survives.
    EXPECT_EQ(validutf8("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(validutf8("a\xFF"
                        "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // UTF-8 has no place for U+D800, which these three bytes would spell. After \xED a byte of
    // \xA0 is not allowed, so the sequence breaks at once and each byte is replaced on its own,
    // giving three U+FFFD instead of one.
    EXPECT_EQ(validutf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate";
    EXPECT_EQ(validutf8("\0x"s), "\0x"s);
    // The limit counts bytes. The accented letter takes two, so with room for two bytes after an a
    // that uses one, the cut moves back to before the letter and leaves a single byte; with three
    // it fits.
    EXPECT_EQ(cututf8("abc", 2), "ab");
    EXPECT_EQ(cututf8("a\xC3\xA9", 2), "a") << "never inside a character";
    EXPECT_EQ(cututf8("a\xC3\xA9", 3), "a\xC3\xA9");
}

// The replies of a controller whose texts are hostile.
std::vector<TReplyScript> hostile() {
    // The header names no length, so the body lasts until the connection closes. That lets a
    // script hold any bytes, a megabyte included.
    auto reply = [](const std::string &body) {
        return replywith("HTTP/1.0 200 OK\r\n\r\n" + body);
    };
    // The s suffix makes a std::string of the whole literal; as a plain C string it would end at
    // the \0 and lose the z and the invalid \xFF. The 1 << 20 letters behind it add 1048576 bytes.
    const std::string nasty = "q\"b\\s\0z\xFF"s + std::string(1 << 20, 'L');
    return {reply(nasty + "\n} {\"x\n"), reply("a\nb\nc\nti\"tle\\\xC3\n"),
            reply(std::string(12, '\n')),
            reply("s\ntwo\n23.4\nnan\nH\n1\n0\n0\n0\n1\n0\n0\n0\n0\n1\n0\n0\n1\n1\n0\n"),
            reply("off\non\nOff\nneutral\n")};
}

TEST(Reports, HostileTextsStayInsideTheirStringsAndLabels) {
    TLoopbackDevice device(hostile());
    // A megabyte of text: past the monitoring programs' budget, which the
    // operator may raise.
    const TReadout readout = readonce("room-a", device.url(), "u", {5000, 2u << 20});
    // The checks below look into the decoded status, so the test stops here if the read did not
    // get that far. The readout was made with a reply budget of 2u << 20, that is 2097152 bytes,
    // about twice the largest reply.
    ASSERT_EQ(readout.code, TReadCode::complete);

    // The report is dumped and parsed again, so that a hostile text breaking out of its string
    // shows up as a parse error or a changed value, not just in the object in memory.
    const auto json = nlohmann::json::parse(jsonreport(readout).dump());
    EXPECT_EQ(json["device"], "room-a");
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["temperature_celsius"], 23.4);
    // JSON has no NaN, so the nan line of the reply becomes null. The ventilating mode below is
    // null for another reason: Off with a capital is not a known word.
    EXPECT_TRUE(json["relative_humidity_percent"].is_null());
    EXPECT_EQ(json["outputs"]["ventilating"]["mode"], nullptr);
    EXPECT_EQ(json["outputs"]["heating"]["mode"], "off");
    EXPECT_EQ(json["inputs"]["manual_control"], true);
    EXPECT_EQ(json["status_lights"]["red"], false);
    EXPECT_EQ(json["title"], "ti\"tle\\\xEF\xBF\xBD");
    // The second status text joins the first two lines of the fourth reply, s and two, with a
    // space.
    EXPECT_EQ(json["status_texts"][1], "s two");

    TTempHome scratch;
    const auto file = scratch.path() / "metrics.txt";
    std::ofstream(file) << metricsreport({readout});
    // An empty complaint means that promtool found nothing to object to, which covers the syntax
    // of the whole text. The loop below adds what is particular to these reports.
    EXPECT_EQ(promtoolcomplaint(file), "");
    std::ifstream in(file);
    std::string line;
    int samples = 0;
    // A line break let through raw from a label would start a new line here. That line would lack
    // the prefix or raise the count, so the two checks together catch a text that leaves its
    // label.
    while (std::getline(in, line)) {
        if (line.starts_with("#"))
            continue;
        ++samples;
        EXPECT_TRUE(line.starts_with("tq7v_")) << line.substr(0, 80);
        EXPECT_LT(line.size(), 1200u) << "label texts are cut to 256 bytes";
    }
    // up, duration, lookup, complete, the two readings; four inputs,
    // errors and outputs; four modes of four outputs; three lights; two
    // phases; the title; a failure count for each of the ten reasons.
    EXPECT_EQ(samples, 4 + 1 + 4 * 3 + 4 * 4 + 3 + 2 + 1 + 10) << "no sample but the metrics' own";
}

// A complete set of replies: every flag off, every output mode a word the
// device should not send.
struct TQuietReplies {
    // The lists are plain members so that a test can change one line with set and then call
    // readout and display, which decode the current lines anew at each call. That way the reports
    // and the window's state are judged by the same replies. The title is the fourth line of
    // value1, and a ? in value4 decodes to an unknown mode.
    TLineList value0{"a", "b"}, value1{"0", "1", "2", "title"}, value2 = TLineList(12, "x");
    TLineList value3 = TLineList(20, "0");
    TLineList value4 = TLineList(4, "?");

    // value2 is left out, as decodestatus does not take it; makedisplaystate in display does.
    TReadout readout() const {
        TReadout out;
        out.device = "d";
        out.code = TReadCode::complete;
        out.status = decodestatus(value0, value1, value3, value4);
        return out;
    }
    TDisplayState display() const {
        return makedisplaystate(TReadCode::complete, value0, value1, value2, value3, value4);
    }
};

// Readouts of every kind: complete with a hostile title, limits and counts
// of its own; failed; short; complete without finite readings.
std::vector<TReadout> everykind() {
    // One status is filled in and used twice: it is copied into the good readout first and then
    // stripped of its numbers and title for the last one. The order matters, for a change made
    // before the copy would show in both.
    TDeviceStatus status;
    status.temperature = 21.5;
    status.humidity = 85;
    status.phase = TPhase::hyphae;
    // Flags 0, 3, 6 and so on are set, so each group has some on and some off, and a group written
    // in the wrong place changes the result.
    for (std::size_t i = 0; i < status.flags.size(); ++i)
        status.flags[i] = i % 3 == 0;
    status.modes = {TOutputMode::off, TOutputMode::on, TOutputMode::neutral, TOutputMode::unknown};
    // The title holds what the label writer has to deal with: a quote and a backslash to escape,
    // the control characters ESC, line feed, DEL and the two-byte U+0085, a valid accented letter
    // and a byte that is not UTF-8.
    status.title = "Ti\"t\\le\x1B[2J\nnext\x7F\xC2\x85 \xC3\xA9\xFF";
    const auto readout = [](std::string device, TReadCode code, double seconds) {
        TReadout made;
        made.device = std::move(device);
        made.code = code;
        made.seconds = seconds;
        return made;
    };
    TReadout good = readout("room-a", TReadCode::complete, 0.25);
    good.status = status;
    // The first pair is the temperature's minimum and maximum, the second the humidity's; the
    // empty maximum must yield no sample. The failed readout below has a limit as well, for limits
    // come with the device and not with the reply.
    good.room = {{18.0, 26.5}, {80.0, std::nullopt}};
    TReadout failed = readout("dead", TReadCode::failed, 1.5);
    failed.failure = TFailure{TReason::refused, "x"};
    failed.room = {{std::nullopt, 30.0}, {}};
    TReadout shortread = readout("short", TReadCode::tooshort, 0.125);
    shortread.failure = TFailure{TReason::shortreply, "y"};
    // Two ways of having no number are tried: the temperature is NaN and the humidity is not set
    // at all.
    status.temperature = std::nan("");
    status.humidity.reset();
    status.title.clear();
    TReadout nonumbers = readout("room-b", TReadCode::complete, 2);
    nonumbers.status = status;
    nonumbers.lookupseconds = 0.5;
    return {good, failed, shortread, nonumbers};
}

// An exposition text's HELP and TYPE lines, and its samples by name and
// labels in the order of their names, each label value unescaped and made
// display-safe.
struct TParsedMetrics {
    // A set and a map make the comparison blind to the order of families and samples, which may
    // differ between two writers. Both also drop repeats: of two samples with the same key the
    // later value stays.
    std::set<std::string> comments;
    std::map<std::string, double> samples;
    bool operator==(const TParsedMetrics &) const = default;
};
// Reads just as much of the format as the two texts compared here need, and expects it to be well
// formed. The line m{b="x",a="y"} 1 becomes the key "m a=y b=x" with the value 1, since the map of
// labels sorts them by name before they are added to the key.
TParsedMetrics parsedmetrics(const std::string &text) {
    TParsedMetrics parsed;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) {
            parsed.comments.insert(line);
            continue;
        }
        // The name ends at a brace or, without labels, at the space before the value. In both
        // cases at must point to that space when the labels are done, because the number is read
        // from at + 1.
        std::size_t at = line.find_first_of("{ ");
        std::string key = line.substr(0, at);
        std::map<std::string, std::string> labels;
        if (line[at] == '{') {
            ++at;
            while (line[at] != '}') {
                const std::size_t equals = line.find('=', at);
                const std::string name = line.substr(at, equals - at);
                std::string value;
                for (at = equals + 2; line[at] != '"'; ++at)
                    if (line[at] == '\\')
                        value += line[++at] == 'n' ? '\n' : line[at];
                    else
                        value += line[at];
                // Both texts pass through here, so control characters that stand raw in the stored
                // text compare equal to the U+FFFD of the new one.
                labels[name] = displaytext(value);
                // at is on the closing quote. A comma after it is skipped along with the quote,
                // which leads to the next label's name; otherwise one step leads to the closing
                // brace, which ends the loop.
                at += line[at + 1] == ',' ? 2 : 1;
            }
            ++at;
        }
        for (const auto &[name, value] : labels)
            key += " " + name + "=" + value;
        // The maps are compared with ==, and a NaN is not equal to itself, so a sample that reads
        // as NaN would make two equal texts differ.
        parsed.samples[key] = std::stod(line.substr(at + 1));
    }
    return parsed;
}

// The text of every kind of readout is, sample for sample, what the
// per-scrape registry of the metrics library wrote before
// (tests/data/metrics.prom), but for the title's control characters,
// which are U+FFFD now.
TEST(Reports, MetricsTextIsTheRegistrysSampleForSample) {
    // The counts are held per device in an array indexed by the reason. The empty braces zero it
    // before two reasons get numbers of their own, 3 and 12; the other devices have no entry.
    TFailureCounts counts;
    counts["room-a"] = {};
    counts["room-a"][static_cast<std::size_t>(TReason::timeout)] = 3;
    counts["room-a"][static_cast<std::size_t>(TReason::refused)] = 12;
    const std::string text = metricsreport(everykind(), counts);
    std::ifstream file(DA7DARUZ_SOURCE_DIR "/tests/data/metrics.prom");
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string before((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    // A file that could not be opened reads as empty text, and stopping here says so more plainly
    // than a mismatch of every sample.
    ASSERT_FALSE(before.empty());
    const auto now = parsedmetrics(text), then = parsedmetrics(before);
    EXPECT_EQ(now.comments, then.comments);
    EXPECT_EQ(now.samples, then.samples);
    // This looks at the raw text, since parsedmetrics makes the label values display-safe and
    // would hide an escape character that got through.
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "no raw control character";
    // The key has the form parsedmetrics builds, with device sorted before title. U+0085 takes two
    // bytes in the title but is one character and gives one U+FFFD.
    EXPECT_NE(now.samples.count("tq7v_device_info device=room-a title=Ti\"t\\le\xEF\xBF\xBD[2J"
                                "\xEF\xBF\xBDnext\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9\xEF\xBF\xBD"),
              0u);
}

// The samples of the metrics that are 1, whose names start with one of names.
std::set<std::string> ones(const std::string &metrics, std::initializer_list<std::string> names) {
    // The brace added to the name keeps a metric from matching another whose name merely begins
    // the same, and the ending "} 1" rules out 0 as well as 10. The last two characters, the space
    // and the 1, are cut off, which leaves the name and labels to compare.
    std::set<std::string> found;
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);)
        for (const std::string &name : names)
            if (line.starts_with(name + "{") && line.ends_with("} 1"))
                found.insert(line.substr(0, line.size() - 2));
    return found;
}

// Written out by hand, so that a key swapped in any table fails here.
TEST(Reports, EachFlagAloneIsItsOwnKeySampleAndLamp) {
    const struct {
        std::size_t line;
        const char *section, *key, *sample;
        std::size_t lamp; // Shape3 is 0
    } flags[] = {
        {5, "inputs", "manual_control", "tq7v_input_active{device=\"d\",input=\"manual_control\"}",
         0},
        {6, "inputs", "overcurrent_protection",
         "tq7v_input_active{device=\"d\",input=\"overcurrent_protection\"}", 1},
        {7, "inputs", "water_pressure", "tq7v_input_active{device=\"d\",input=\"water_pressure\"}",
         2},
        {8, "inputs", "door_window_open",
         "tq7v_input_active{device=\"d\",input=\"door_window_open\"}", 3},
        {9, "outputs", "heating", "tq7v_output_active{device=\"d\",output=\"heating\"}", 8},
        {10, "outputs", "lighting", "tq7v_output_active{device=\"d\",output=\"lighting\"}", 9},
        {11, "outputs", "ventilating", "tq7v_output_active{device=\"d\",output=\"ventilating\"}",
         10},
        {12, "outputs", "humidifying", "tq7v_output_active{device=\"d\",output=\"humidifying\"}",
         11},
        {13, "errors", "bad_temperature",
         "tq7v_error_active{device=\"d\",error=\"bad_temperature\"}", 4},
        {14, "errors", "switching_box_protection",
         "tq7v_error_active{device=\"d\",error=\"switching_box_protection\"}", 5},
        {15, "errors", "low_water_pressure",
         "tq7v_error_active{device=\"d\",error=\"low_water_pressure\"}", 6},
        {16, "errors", "bad_humidity", "tq7v_error_active{device=\"d\",error=\"bad_humidity\"}", 7},
        {17, "status_lights", "green", "tq7v_status_light_active{device=\"d\",light=\"green\"}",
         14},
        {18, "status_lights", "yellow", "tq7v_status_light_active{device=\"d\",light=\"yellow\"}",
         13},
        {19, "status_lights", "red", "tq7v_status_light_active{device=\"d\",light=\"red\"}", 12},
    };
    const auto flagsamples = {"tq7v_input_active"s, "tq7v_output_active"s, "tq7v_error_active"s,
                              "tq7v_status_light_active"s};
    for (const auto &flag : flags) {
        TQuietReplies replies;
        // One line is raised in replies that are otherwise quiet, so whatever turns on in the
        // three outputs below can only come from it.
        replies.value3.set(flag.line, "1");
        const auto json = jsonreport(replies.readout());
        std::set<std::string> truekeys;
        // Inputs, errors and lights are plain booleans, while an output is an object that also
        // carries its mode, so its active member is looked at instead.
        for (const char *section : {"inputs", "errors", "outputs", "status_lights"})
            for (const auto &[key, value] : json[section].items())
                if (value == true || (value.is_object() && value["active"] == true))
                    truekeys.insert(std::string(section) + "." + key);
        EXPECT_EQ(truekeys, std::set<std::string>{std::string(flag.section) + "." + flag.key})
            << "line " << flag.line;
        // Comparing with a set of one sample checks two things at once: the right sample is 1, and
        // no other flag sample is.
        EXPECT_EQ(ones(metricsreport({replies.readout()}), flagsamples),
                  std::set<std::string>{flag.sample})
            << "line " << flag.line;
        const TDisplayState display = replies.display();
        // The whole row of lamps is checked, so a flag that lights a second lamp fails too. The
        // message adds 3 because the shapes are numbered from 3.
        for (std::size_t i = 0; i < lampcount; ++i)
            EXPECT_EQ(display.lampactive[i], i == flag.lamp)
                << "line " << flag.line << " Shape" << i + 3;
    }

    const char *outputs[] = {"heating", "lighting", "ventilating", "humidifying"};
    const std::pair<const char *, TOutputMode> modes[] = {
        {"off", TOutputMode::off}, {"on", TOutputMode::on}, {"neutral", TOutputMode::neutral}};
    for (std::size_t line = 0; line < 4; ++line)
        for (const auto &[word, mode] : modes) {
            TQuietReplies replies;
            replies.value4.set(line, word);
            const auto json = jsonreport(replies.readout());
            std::set<std::string> expected;
            for (std::size_t i = 0; i < 4; ++i) {
                const auto shown = json["outputs"][outputs[i]]["mode"];
                EXPECT_EQ(shown, i == line ? nlohmann::ordered_json(word) : nullptr) << outputs[i];
                // The outputs left alone answer with a ?, which the metrics show as the mode
                // unknown and the JSON as null. So four samples are expected in each case, one for
                // each output, and a second mode at 1 for the same output would be one too many.
                expected.insert("tq7v_output_mode{device=\"d\",mode=\""s +
                                (i == line ? word : "unknown") + "\",output=\"" + outputs[i] +
                                "\"}");
                EXPECT_EQ(replies.display().outputmodes[i],
                          i == line ? mode : TOutputMode::unknown);
            }
            EXPECT_EQ(ones(metricsreport({replies.readout()}), {"tq7v_output_mode"}), expected)
                << word << " on line " << line;
        }
}

// How a failed read is told: its reason and sentence in JSON, the sentence
// in text, its reason counted in the metrics.
struct TFailureCase {
    // The name goes into the messages alone. The detail must match from beginning to end, so dots
    // and parentheses that are meant literally have to be escaped, as in 0\\.3.
    const char *name;
    std::string reason, detail; // detail: a regular expression
    TReadCode code;
};

// Takes one readout through the JSON, the text and the metrics and expects them to tell the same
// failure. The metrics get no counts here, so the 1 looked for comes from the readout itself.
void expecttold(const TReadout &readout, const TFailureCase &c) {
    const auto json = jsonreport(readout);
    EXPECT_EQ(json["code"], static_cast<int>(c.code)) << c.name;
    EXPECT_EQ(json["reason"], c.reason) << c.name;
    // A missing detail is null in JSON, and get<std::string> would throw on it. The empty text
    // fails the match below instead, with the name of the case in the message.
    const std::string detail = json["detail"].is_string() ? json["detail"].get<std::string>() : "";
    EXPECT_TRUE(std::regex_match(detail, std::regex(c.detail))) << c.name << ": " << detail;
    EXPECT_EQ(json["error"], errortext(c.code)) << c.name;
    EXPECT_EQ(textreport(readout), detail + "\n") << c.name;
    const std::string metrics = metricsreport({readout});
    const std::string device = "{device=\"" + readout.device + "\"";
    EXPECT_NE(metrics.find("tq7v_read_failures_total" + device + ",reason=\"" + c.reason + "\"} 1"),
              std::string::npos)
        << c.name;
    // Up means that the device answered. A reply that is too short still counts as up, and a read
    // that failed for another reason does not.
    EXPECT_NE(metrics.find("tq7v_up" + device + "} " + (c.code == TReadCode::failed ? "0" : "1")),
              std::string::npos)
        << c.name;
}

TEST(Reports, EveryFailureSaysWhy) {
    const auto reply = [](const std::string &bytes) { return replywith(bytes); };
    // These 20 lines are enough for a complete read, as the reply without a status line proves at
    // the end. The 500 and 301 replies carry them too, so it is their status alone that makes them
    // fail.
    const std::string lines = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns\nt\n";
    // This device sends a status line and then keeps the connection open, so the reader is left
    // waiting in the middle of the headers. The next one promises 100 bytes, sends three and
    // closes.
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    TLoopbackDevice early({reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc")});
    TLoopbackDevice error500({reply("HTTP/1.0 500 Internal Server Error\r\n\r\n" + lines)});
    TLoopbackDevice moved({reply("HTTP/1.0 301 Moved\r\nLocation: /x\r\n\r\n" + lines)});
    TLoopbackDevice bare({reply(lines)});
    TLoopbackDevice shortone({reply("HTTP/1.0 200 OK\r\n\r\none\n")});
    // 70000 bytes is just past the budget of 65536 that applies when the caller sets none.
    TLoopbackDevice huge({reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(70000, '\n'))});
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedport());
    // The request adds 34 bytes to the URL: 20 for /cgi-bin/getdata.cgi, 5 for ?uid=, 1 for the
    // UID u and 8 for &value= with its digit. With the 210 letters that is 244 already, and the
    // scheme, host and port take it past 255.
    const std::string longpath = bare.url() + "/" + std::string(210, 'p');
    // waitms bounds a single wait for data, seconds the read as a whole, and empty braces mean no
    // such bound. The held device is read once under each: 0.3 s for the whole read gives timeout,
    // and a single wait of 200 ms gives no_answer. https is tried at a listening and at a closed
    // port with the same result expected, so it has to be turned down on the address, before any
    // connection could be refused.
    const struct {
        TFailureCase expected;
        std::string url;
        int waitms;
        std::optional<double> seconds;
    } cases[] = {
        {{"bad scheme", "address", "value=0: not an http:// address", TReadCode::failed},
         "ftp://127.0.0.1:1",
         5000,
         {}},
        {{"https", "address", "https is not supported: use http://", TReadCode::failed},
         "https://127.0.0.1:" + std::to_string(bare.port()),
         5000,
         {}},
        {{"https to a closed port", "address", "https is not supported: use http://",
          TReadCode::failed},
         "https://127.0.0.1:" + std::to_string(closedport()),
         5000,
         {}},
        {{"unparsable", "address", "value=0: not an http:// address", TReadCode::failed},
         "http://[::1",
         5000,
         {}},
        {{"refused", "refused", "connection refused", TReadCode::failed}, closed, 5000, {}},
        {{"deadline", "timeout", "read not done within 0\\.3 s", TReadCode::failed},
         held.url(),
         60000,
         0.3},
        {{"single wait", "no_answer", "value=0: no data for 0\\.2 s", TReadCode::failed},
         held.url(),
         200,
         {}},
        {{"early close", "closed", "value=0: the reply ended early", TReadCode::failed},
         early.url(),
         5000,
         {}},
        {{"HTTP 500", "http_status", "value=0: HTTP 500", TReadCode::failed},
         error500.url(),
         5000,
         {}},
        {{"HTTP 301", "http_status", "value=0: HTTP 301", TReadCode::failed},
         moved.url(),
         5000,
         {}},
        {{"short", "short",
          "value=0: 1 line, at least 2 needed \\(a wrong UID, or controller software older "
          "than v0\\.6\\)",
          TReadCode::tooshort},
         shortone.url(),
         5000,
         {}},
        {{"past the reply budget", "closed", "value=0: the reply is longer than 65536 bytes",
          TReadCode::failed},
         huge.url(),
         5000,
         {}},
        {{"address too long", "address",
          "the URL and UID make a request address of " + std::to_string(longpath.size() + 34) +
              " bytes; at most 255 work",
          TReadCode::failed},
         longpath,
         5000,
         {}},
    };
    for (const auto &c : cases)
        expecttold(readonce("d", c.url, "u", c.waitms, c.seconds), c.expected);

    // A reply without a status line has no code and is judged by its lines.
    const TReadout good = readonce("d", bare.url(), "u", 5000);
    EXPECT_EQ(good.code, TReadCode::complete);
    EXPECT_TRUE(jsonreport(good)["reason"].is_null());
    // The reasons that did not occur are written as well, with the value 0.
    EXPECT_NE(
        metricsreport({good}).find("tq7v_read_failures_total{device=\"d\",reason=\"short\"} 0"),
        std::string::npos);

    // A name the name server does not know, against one it did not answer
    // for (silent, SERVFAIL, a reply to no query), on both ways of looking
    // up.
    enum class TMode { nxdomain, silent, servfail, mismatch };
    // NXDOMAIN is an answer, namely that the name does not exist. The other three leave open
    // whether it does, so their text must not claim that the name was not found.
    const std::pair<TMode, std::string> names[] = {
        {TMode::nxdomain, "name not found: nowhere.lookup.test"},
        {TMode::silent, "the name server did not answer for nowhere.lookup.test"},
        {TMode::servfail, "the name server did not answer for nowhere.lookup.test"},
        {TMode::mismatch, "the name server did not answer for nowhere.lookup.test"},
    };
    for (const char *nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"})
        for (const auto &[mode, detail] : names) {
            // The function given here reports through its string: empty for success, the whole
            // JSON otherwise, so that the assertion outside can show what was told.
            const auto outcome = inresolvernamespace(nsswitch, [&](int dns) -> std::string {
                TNameServer server(dns, mode != TMode::nxdomain);
                server.silent(mode == TMode::silent);
                server.failing(mode == TMode::servfail);
                server.mismatching(mode == TMode::mismatch);
                // The temporary stream closes at the end of the statement, so the file is written
                // out before the lookup reads it. Two attempts of one second each keep the wait
                // for a silent server short of the 20 s allowed for the read; otherwise the reason
                // would be a timeout and not the name.
                std::ofstream("/etc/resolv.conf") << "nameserver " << nameserveraddress(dns)
                                                  << "\noptions timeout:1 attempts:2\n";
                const TReadout readout =
                    readonce("d", "http://nowhere.lookup.test", "u", 5000, 20.0);
                const auto json = jsonreport(readout);
                return json["reason"] == "name" && json["detail"] == detail ? "" : json.dump();
            });
            // Without an outcome there is nothing to compare, and the case asserts nothing.
            if (outcome) {
                EXPECT_EQ(*outcome, "") << nsswitch << detail;
            }
        }
}

// A device text with a control that reorders what a reader sees reaches no
// output with it: the reader's text and JSON (which the bridge publishes),
// the metrics' labels and the status page's JSON show U+FFFD in its place;
// the direction marks stay.
TEST(Reports, NoTextReadsInAnotherOrderThanWritten) {
    // U+202A to U+202E embed or override a direction and U+2066 to U+2069 isolate one; these nine
    // are replaced. The last three rows are marks that open no such span, and they have to come
    // back as they were sent.
    const std::pair<std::string, std::string> cases[] = {
        {"\u202A", "\uFFFD"}, {"\u202B", "\uFFFD"}, {"\u202C", "\uFFFD"}, {"\u202D", "\uFFFD"},
        {"\u202E", "\uFFFD"}, {"\u2066", "\uFFFD"}, {"\u2067", "\uFFFD"}, {"\u2068", "\uFFFD"},
        {"\u2069", "\uFFFD"}, {"\u200E", "\u200E"}, {"\u200F", "\u200F"}, {"\u061C", "\u061C"}};
    TLog quiet;
    quiet.setlevel(TLevel::error);
    TReadLog reads(quiet);
    for (const auto &[sent, shown] : cases) {
        TReadout readout;
        readout.device = "d";
        readout.code = TReadCode::complete;
        TDeviceStatus status;
        status.title = "exe." + sent + "txt";
        status.status1 = "a" + sent + "b";
        status.status2 = "ok";
        readout.status = status;
        const std::string title = "exe." + shown + "txt";
        const auto json = nlohmann::json::parse(jsontext(readout));
        // The first status text, the title and each of the outputs are checked on their own, since
        // a replacement made for one of them says nothing about the others.
        EXPECT_EQ(json["title"], title) << sent;
        EXPECT_EQ(json["status_texts"][0], "a" + shown + "b") << sent;
        EXPECT_NE(textreport(readout).find("Title: " + title + "\n"), std::string::npos) << sent;
        EXPECT_NE(metricsreport({readout}).find("title=\"" + title + "\""), std::string::npos)
            << sent;
        const auto page = nlohmann::json::parse(roomsjson({readout}, reads));
        EXPECT_EQ(page["rooms"][0]["title"], title) << sent;
    }
}

TEST(Reports, TheUidAndRawBytesStayOut) {
    // The UID has a slash and a space, so it looks different once escaped for a URL. The texts
    // below hold it plain and in two escaped spellings, with hex digits in capitals and in small
    // letters.
    const std::string uid = "HOSTILE/UID 9876";
    const std::string echoed = "GET /cgi-bin/getdata.cgi?uid=" + uid + "&value=1 HTTP/1.0";
    const std::string everybyte = "%48%4f%53%54%49%4C%45%2F%55%49%44%20%39%38%37%36";
    const std::string needed = "HOSTILE%2fUID%209876";
    TReadout readout;
    readout.device = "d";
    readout.code = TReadCode::complete;
    TDeviceStatus status;
    // The UID is taken out when the status is made, before any report sees it, and the reports
    // deal with the control characters afterwards. The s suffix is needed for the \0 inside the
    // literal to stay in the text.
    status.title = withoutuid(echoed + " \x1B]0;pwned\x07\x1B[2J\0\xFF"s, uid);
    status.status1 = withoutuid(everybyte + " " + needed, uid);
    status.status2 = withoutuid("ok", "");
    readout.status = status;
    for (const std::string &out :
         {jsonreport(readout).dump(), textreport(readout), metricsreport({readout})}) {
        // The tail "UID 9876" is searched for too, which would remain if just the part before the
        // slash were replaced.
        for (const std::string &form : {uid, everybyte, needed, std::string("UID 9876")})
            EXPECT_EQ(out.find(form), std::string::npos) << form << " in " << out;
        // Finding the stars proves that the echoed text did reach this output; otherwise a report
        // that dropped the texts would pass as well.
        EXPECT_NE(out.find("***"), std::string::npos);
    }
    const std::string text = textreport(readout);
    for (const char raw : {'\x1B', '\x07', '\0'})
        EXPECT_EQ(text.find(raw), std::string::npos) << "no raw control byte";
    // Five bytes are replaced, one U+FFFD each: ESC, BEL, the second ESC, the \0 and the invalid
    // \xFF. The harmless rest of the terminal sequences remains readable.
    const std::string shown =
        "GET /cgi-bin/getdata.cgi?uid=***&value=1 HTTP/1.0 "
        "\xEF\xBF\xBD]0;pwned\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD";
    EXPECT_NE(text.find("Title: " + shown + "\n"), std::string::npos) << text;
    EXPECT_EQ(jsonreport(readout)["title"], shown) << "the same in JSON";
    // 1024 characters pass uncut. One more, and 1023 are kept with an ellipsis behind them, so the
    // result is again 1024 characters long.
    EXPECT_EQ(printabletext(std::string(1024, 'x')), std::string(1024, 'x'));
    EXPECT_EQ(printabletext(std::string(1025, 'x')), std::string(1023, 'x') + "\xE2\x80\xA6");
    std::string accents;
    // The same limit with letters of two bytes: 1025 of them take 2050 bytes, and 1023 letters,
    // 2046 bytes, are kept. So the limit counts characters, where cututf8 counts bytes.
    for (int i = 0; i < 1025; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(printabletext(accents), accents.substr(0, 2 * 1023) + "\xE2\x80\xA6");
    EXPECT_EQ(metricsreport({readout}).find("status1"), std::string::npos);
    // A megabyte of title and texts: the JSON state (as MQTT carries it)
    // stays a few kilobytes, cut as the text output cuts.
    status.title = status.status1 = status.status2 = std::string(1 << 20, 'x');
    readout.status = status;
    const auto big = jsonreport(readout);
    EXPECT_EQ(big["title"], std::string(1023, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(big["status_texts"][1], big["title"]);
    // Each of the three texts shrinks to 1023 bytes and an ellipsis of three, 1026 in all.
    // Together they take 3078 bytes, which leaves ample room for the rest of the state below 8192.
    EXPECT_LT(big.dump().size(), 8u * 1024);
}

TEST(Reports, RoomLimitsTravelWithTheDevice) {
    TQuietReplies replies;
    TReadout readout = replies.readout();
    // The humidity has a minimum but no maximum, and the three outputs show that in their own
    // ways: JSON keeps the key with null, while the metrics and the text leave the entry out.
    readout.room = {{18.0, 26.0}, {80.0, std::nullopt}};
    const auto json = nlohmann::json::parse(jsonreport(readout).dump());
    EXPECT_EQ(json["limits"],
              nlohmann::json::parse(R"({"temperature_celsius": {"min": 18, "max": 26},
        "relative_humidity_percent": {"min": 80, "max": null}})"));
    const std::string metrics = metricsreport({readout});
    for (const char *sample :
         {"tq7v_temperature_limit_celsius{bound=\"min\",device=\"d\"} 18\n",
          "tq7v_temperature_limit_celsius{bound=\"max\",device=\"d\"} 26\n",
          "tq7v_relative_humidity_limit_percent{bound=\"min\",device=\"d\"} 80\n"})
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
    // This would find a missing maximum written as zero, which a reader of the metrics would take
    // for a real limit.
    EXPECT_EQ(metrics.find("bound=\"max\",device=\"d\"} 0"), std::string::npos)
        << "no sample for a limit not given";
    const std::string text = textreport(readout);
    EXPECT_NE(text.find("\nTemperature minimum: 18 \xC2\xB0"
                        "C\nTemperature maximum: 26 \xC2\xB0"
                        "C\nRelative humidity minimum: 80 %\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Relative humidity maximum"), std::string::npos);
    // A device without limits still has the nested objects in its JSON, so a reader can follow the
    // same path and finds null at the end of it.
    TReadout without = replies.readout();
    EXPECT_TRUE(
        nlohmann::json::parse(jsonreport(without).dump())["limits"]["temperature_celsius"]["min"]
            .is_null());
}

TEST(Reports, FailedAndShortReads) {
    // A fresh readout counts as failed, and with no failure given the general sentence for the
    // code is what the text and the JSON tell.
    TReadout failed;
    failed.device = "dead";
    const auto json = jsonreport(failed);
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["error"], "Cannot read data from this URL!");
    EXPECT_TRUE(json["inputs"].is_null());
    EXPECT_EQ(textreport(failed), "Cannot read data from this URL!\n");
    // The copy takes over everything from the failed readout, so it needs its own name and code.
    // The samples differ in how far the device got: the dead one has up at 0 and no
    // reply_complete, the short one has up at 1 and reply_complete at 0, and neither has a
    // temperature.
    TReadout shortone = failed;
    shortone.device = "short";
    shortone.code = TReadCode::tooshort;
    const std::string metrics = metricsreport({failed, shortone});
    EXPECT_NE(metrics.find("tq7v_up{device=\"dead\"} 0"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("tq7v_up{device=\"short\"} 1"), std::string::npos);
    EXPECT_NE(metrics.find("tq7v_reply_complete{device=\"short\"} 0"), std::string::npos);
    EXPECT_EQ(metrics.find("tq7v_reply_complete{device=\"dead\""), std::string::npos);
    EXPECT_EQ(metrics.find("tq7v_temperature"), std::string::npos);
}

// The writer's text is the JSON library's dump of the same values.
TEST(JsonWriter, WritesWhatTheLibraryDumps) {
    // The texts go from nothing to escape, over the escapes with a letter of their own and control
    // characters without one, to a \0 in the middle and characters of two, three and four bytes.
    // The s suffix keeps that \0 from ending the text.
    const std::string texts[] = {"",
                                 "plain",
                                 "q\"b\\s",
                                 "\b\f\n\r\t",
                                 "\x01\x1f\x7f"s,
                                 "nul\0z"s,
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8D\x84"};
    for (const std::string &text : texts)
        EXPECT_EQ(TJsonWriter().text(text).take(), nlohmann::json(text).dump());
    // The numbers lie where a writer easily departs from the library: the sign of a negative zero,
    // whole numbers, 0.1 + 0.2 with its 17 digits, the sizes around which an exponent comes into
    // use, and 5e-324, the smallest positive double.
    const double numbers[] = {
        0.0,  -0.0, 85.0,    23.9,       -7.25, 0.1 + 0.2, 1e-5, 0.0001, 123456789012345.0,
        1e15, 1e16, 1.5e300, 0.16614091, 5e-324};
    for (const double number : numbers)
        EXPECT_EQ(TJsonWriter().number(number).take(), nlohmann::json(number).dump()) << number;
    // A NaN and an empty optional both become null, as neither has a number to write.
    EXPECT_EQ(TJsonWriter().number(std::nan("")).take(), "null");
    EXPECT_EQ(TJsonWriter().number(std::optional<double>()).take(), "null");
    // The caller never writes a comma or a colon, so the writer has to know whether a value is the
    // first at its level. The chain tests this after an array closes, before a second key, and
    // with an empty object as the last element.
    EXPECT_EQ(TJsonWriter()
                  .open()
                  .key("a")
                  .openarray()
                  .integer(-3)
                  .boolean(true)
                  .null()
                  .open()
                  .close()
                  .closearray()
                  .key("b")
                  .open()
                  .key("c")
                  .boolean(false)
                  .close()
                  .close()
                  .take(),
              R"({"a":[-3,true,null,{}],"b":{"c":false}})");
}

// A sample's value is the shortest text that reads back the same, as the
// standard library writes it, labels and all around it.
TEST(Exposition, SamplesAreWrittenWhole) {
    // The shortest form may be plain or have an exponent, whichever takes fewer characters: 99999
    // stays as it is, but 100000 becomes 1e+05, five characters instead of six. The values sit on
    // both sides of that change.
    const double values[] = {0.0,      -0.0,   1.0,   85.0,      99999.0,   100000.0,
                             123456.0, 1e16,   -3.0,  0.5,       23.9,      -7.25,
                             1e-5,     5e-324, 1e300, -100000.0, 1e5 - 0.5, 4.5e15};
    for (const double value : values) {
        std::string text;
        TExposition out(text);
        out.family({"m", "gauge", "a \\ b\nc"});
        out.sample("m", {{"device", "d"}, {"", ""}}, value);
        // 32 characters are enough, since the shortest form of a double takes at most 24.
        char shortest[32];
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
        EXPECT_EQ(text, "# HELP m a \\\\ b\\nc\n# TYPE m gauge\nm{device=\"d\",=\"\"} " +
                            std::string(shortest, end) + "\n")
            << value;
    }
    std::string text;
    TExposition out(text);
    // These three have spellings of their own in the format, with capitals and an explicit plus,
    // unlike the nan and inf of the standard library. Without a call of family no HELP or TYPE
    // line is written.
    for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        out.sample("m", {}, value);
    EXPECT_EQ(text, "m NaN\nm +Inf\nm -Inf\n");
}

// A report's text is what the JSON library makes of it again, for reads
// that went every way: so its escapes, numbers and order are the library's.
TEST(Reports, TheJsonTextIsTheLibrarysOwn) {
    TLoopbackDevice device(hostile());
    // The first readout comes from a real read of the hostile replies; the other two are made by
    // hand, to bring in a failure and numbers that need an exponent.
    std::vector<TReadout> readouts = {readonce("room-a", device.url(), "u", {5000, 2u << 20})};
    ASSERT_EQ(readouts.back().code, TReadCode::complete);
    TReadout failed;
    failed.device = "dead\n\"one\"";
    failed.failure = TFailure{TReason::refused, "connection refused\x1b[2J"};
    failed.seconds = 0.1 + 0.2;
    failed.room.temperature = {18.5, std::nan("")};
    readouts.push_back(failed);
    // This copy keeps the decoded status but has the code of a short reply, so the report also
    // meets a status that goes with an incomplete read.
    TReadout shortone = readouts.front();
    shortone.code = TReadCode::tooshort;
    shortone.room.humidity = {-1e-5, 1e16};
    readouts.push_back(shortone);
    for (const TReadout &readout : readouts) {
        const std::string text = jsontext(readout);
        // ordered_json keeps the keys in the order in which they were parsed. The plain json type
        // would sort them, and the comparison would then fail for any report whose keys are not in
        // alphabetical order.
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
    }
    EXPECT_TRUE(jsontext(failed).starts_with(
        R"({"device":"dead\n\"one\"","ok":false,"code":1,"error":"Cannot read data from this URL!",)"))
        << jsontext(failed);
}

TEST(Scraper, ADeadDeviceHoldsNoOtherPastTheBound) {
    TLoopbackDevice live({replywith(statusreply(20))});
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    // The wait for a single device is 60 s, so if this scrape ends early, it can only be the bound
    // of 0.3 s given below that ended it.
    TScraper scraper({{"live", live.url(), "u"}, {"held", held.url(), "u"}}, 60000);
    const auto devices = scraper.all();
    std::vector<const TDevice *> both = {&(*devices)[0], &(*devices)[1]};
    const auto start = std::chrono::steady_clock::now();
    const auto readouts = scraper.scrape(both, 0.3);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(300) + prompt) << "not the 60 s wait";
    // The lower bound shows that the live device's result was kept until the held one was given
    // up: the readouts come back together, in the order asked for. The 10 ms below 300 leave room
    // for the clock.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    ASSERT_EQ(readouts.size(), 2u);
    EXPECT_EQ(readouts[0].code, TReadCode::complete);
    EXPECT_EQ(readouts[1].code, TReadCode::failed);
    // The bound is the time the scraping side names less an offset of 0.5 s, and never above the
    // first argument: 3 gives 2.5, and 30 gives 1. A time shorter than the offset still leaves
    // 0.1, and text that is no number leaves the first argument as it is.
    EXPECT_DOUBLE_EQ(scrapebound(10, "3"), 2.5);
    EXPECT_DOUBLE_EQ(scrapebound(1, "30"), 1);
    EXPECT_DOUBLE_EQ(scrapebound(10, "0.2"), 0.1);
    EXPECT_DOUBLE_EQ(scrapebound(10, "junk"), 10);
    EXPECT_DOUBLE_EQ(scrapebound(10, "3", 0.25), 2.75) << "the offset the operator set";
}

// What a scrape keeps back for its answer: a floor that grows with the
// devices, twice the slowest answer of late once that is more, fading
// answer by answer, and never more than half the scrape's time.
TEST(Scraper, TheAnswersReserveLearnsFromTheAnswers) {
    // The arguments are the number of devices and the seconds of the scrape. Going from none to
    // 10000 devices raises the floor from 0.02 to 0.32 s.
    TAnswerReserve reserve;
    EXPECT_DOUBLE_EQ(reserve.reserve(0, 10), 0.02);
    EXPECT_DOUBLE_EQ(reserve.reserve(10000, 10), 0.32);
    // Twice 0.5 s is 1 s, which is above the floor of 0.32 and is therefore used. With 1.5 s for
    // the scrape the half, 0.75, is the smaller value and wins.
    reserve.took(0.5);
    EXPECT_DOUBLE_EQ(reserve.reserve(10000, 10), 1);
    EXPECT_DOUBLE_EQ(reserve.reserve(10000, 1.5), 0.75) << "half the time at most";
    // Each quick answer lets the remembered slow one fade a little; after 50 of them twice what is
    // left is below the floor, which counts again.
    for (int i = 0; i < 50; ++i)
        reserve.took(0.001);
    EXPECT_DOUBLE_EQ(reserve.reserve(10000, 10), 0.32) << "the slow answer forgotten";
}

TEST(Scraper, TwoScrapesShareOneRead) {
    TReplyScript slow = replywith("HTTP/1.0 200 OK\r\n\r\nx\n");
    // The reply is sent in two pieces with 200 ms between them, which keeps the first read going
    // long enough for the second scrape to find it under way.
    slow.pieces = {"HTTP/1.0 200 OK\r\n", "\r\nx\n"};
    slow.gapms = 200;
    TLoopbackDevice device({slow});
    TScraper scraper({{"one", device.url(), "u"}}, 5000);
    const auto devices = scraper.all();
    const std::vector<const TDevice *> which = {&(*devices)[0]};
    auto first = std::async(std::launch::async, [&] { return scraper.scrape(which, 5); });
    // The second scrape comes while the first one's read is under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The first request having arrived is the sign that the read has begun. The loop gives up
    // after 5 s, so a read that never starts fails the assertion below and does not hang the test.
    while (device.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_FALSE(device.requests().empty());
    const auto second = scraper.scrape(which, 5);
    const auto shared = first.get();
    // Equal times of reading could still be chance, so the number of requests is checked as well:
    // a read asks once for each of value=0 to value=4, and two reads would make ten.
    EXPECT_EQ(shared[0].readat, second[0].readat) << "the second scrape took the first's read";
    EXPECT_EQ(device.requests().size(), 5u) << "one read of five requests, not two";
}

// A scrape's answer that takes its time (a large text being written) holds
// up no read: another device of the same loop is read meanwhile.
TEST(Scraper, AnAnswerBeingWrittenHoldsUpNoRead) {
    // lock guards the set and both flags, and changed is notified after each change. The callbacks
    // may run on the scraper's threads while the test waits on the same condition.
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> read;
    bool writing = false, written = false;
    TLoopbackDevice first({replywith(statusreply(20))}), second({replywith(statusreply(20))});
    TScraper scraper({{"first", first.url(), "u"}, {"second", second.url(), "u"}}, 60000, 1);
    // However the test ends, the answer being written ends before the scraper goes.
    const std::shared_ptr<void> release(nullptr, [&](void *) {
        // The deleter runs even though the pointer is null, and it runs when the test leaves early
        // through a failed assertion. release is declared after the scraper and so goes before it.
        // The guard further down is declared later still and has let go of the lock by then, so
        // taking it here cannot block.
        const std::lock_guard<std::mutex> guard(lock);
        written = true;
        changed.notify_all();
    });
    scraper.onread([&](const TReadout &readout) {
        const std::lock_guard<std::mutex> guard(lock);
        read.insert(readout.device);
        changed.notify_all();
    });
    const auto devices = scraper.all();
    // This form of scrape returns at once and hands the readouts to the function given, which here
    // plays the slow answer: it says that it has begun and then waits until the test lets it go.
    scraper.scrape({&(*devices)[0]}, 60, [&](std::vector<TReadout>) {
        std::unique_lock<std::mutex> guard(lock);
        writing = true;
        changed.notify_all();
        changed.wait(guard, [&] { return written; });
    });
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, prompt, [&] { return writing; }));
    // The lock has to be free before the next scrape, because the callback of onread takes it to
    // record the second device.
    guard.unlock();
    scraper.scrape({&(*devices)[1]}, 60, [](std::vector<TReadout>) {});
    guard.lock();
    EXPECT_TRUE(changed.wait_for(guard, prompt, [&] { return read.count("second") > 0; }))
        << "the second device waited for the first scrape's answer";
}

// Only a scrape that starts a read asks for a slot: one that shares or
// waits for a read under way, or takes a fresh result, never does; one
// refused before its first read is not taken and reads nothing; and one
// refused a read anew, after a shorter read failed, takes that result.
TEST(Scraper, OnlyAScrapeThatStartsAReadAsksForASlot) {
    TLoopbackDevice fast({replywith(statusreply(20))});
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    TScraper scraper({{"fast", fast.url(), "u"}, {"held", held.url(), "u"}}, 60000, 1, 3);
    const auto devices = scraper.all();
    const TDevice *fastone = &(*devices)[0], *heldone = &(*devices)[1];
    // Both yes and no count how often they are asked, so the test can tell a scrape that was let
    // in from one that never needed a slot.
    std::atomic<int> asked = 0;
    const auto yes = [&] {
        ++asked;
        return true;
    };
    const auto no = [&] {
        ++asked;
        return false;
    };
    const auto ignore = [](std::vector<TReadout>) {};
    // Turns the form with a callback into a call that waits. The promise is a local captured by
    // reference, which works because the function does not return before the result is there.
    const auto waitfor = [&](const std::vector<const TDevice *> &which, double bound,
                             const TScraper::TAdmit &admit) {
        std::promise<std::vector<TReadout>> result;
        auto readouts = result.get_future();
        EXPECT_TRUE(scraper.scrape(
            which, bound, [&](std::vector<TReadout> got) { result.set_value(std::move(got)); },
            admit));
        return readouts.get();
    };

    // The held device never finishes its reply, so this read stays under way while the next lines
    // join it. A bound of 90 s shares it and one of 1 s waits for it; neither asks, although no
    // would refuse them.
    EXPECT_TRUE(scraper.scrape({heldone}, 60, ignore, yes));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(scraper.scrape({heldone}, 90, ignore, no)) << "shares the read";
    EXPECT_TRUE(scraper.scrape({heldone}, 1, ignore, no)) << "waits for the read";
    EXPECT_EQ(asked, 1);
    // Joining the held read needs no slot, but the fast device would have to be read anew. So no
    // is asked once and the scrape as a whole is turned down, which the untouched fast device
    // confirms.
    EXPECT_FALSE(scraper.scrape({heldone, fastone}, 60, ignore, no));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(fast.requests().empty()) << "a refused scrape reads nothing";
    // This is the first scrape to read the fast device, so yes is asked, the third time in all.
    // The one after it finds the fresh result and takes it without asking, and the device has
    // still seen the five requests of one read.
    EXPECT_EQ(waitfor({fastone}, 60, yes)[0].code, TReadCode::complete);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(waitfor({fastone}, 60, no)[0].code, TReadCode::complete) << "the result taken";
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(fast.requests().size(), 5u) << "one read";

    // A second scraper knows nothing of the first one's read, so this starts with a read of its
    // own, which ends as a timeout after 0.3 s.
    TScraper again({{"held", held.url(), "u"}}, 60000, 1, 3);
    const TDevice *device = &(*again.all())[0];
    std::promise<std::vector<TReadout>> shorter;
    auto failed = shorter.get_future();
    again.scrape(
        {device}, 0.3, [&](std::vector<TReadout> got) { shorter.set_value(got); }, yes);
    EXPECT_EQ(failed.get()[0].failure->reason, TReason::timeout);
    std::promise<std::vector<TReadout>> longer;
    auto took = longer.get_future();
    const auto start = std::chrono::steady_clock::now();
    // The earlier failure came from a shorter bound, so a scrape with 60 s wants to read again. It
    // is refused the slot but still counts as taken, and it receives the timeout that is already
    // known.
    EXPECT_TRUE(again.scrape(
        {device}, 60, [&](std::vector<TReadout> got) { longer.set_value(got); }, no));
    ASSERT_EQ(took.wait_for(3s + prompt), std::future_status::ready) << "not its 60 s";
    EXPECT_EQ(took.get()[0].failure->reason, TReason::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "asked once the interval passed";
    // After the three asks above, the short scrape made the fourth and the refused one the fifth.
    // The held device has seen two requests, the first of each scraper's read, as no read got
    // beyond value=0.
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(held.requests().size(), 2u) << "one read each scraper, none refused";
}

// Calls that wait while one runs come earliest deadline first, not in the
// order they came; the one that runs is not cut short.
TEST(Workers, TheEarliestDeadlineGoesFirst) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> order;
    bool running = false, release = false;
    {
        // The block ends the life of the workers before that of the lock, the condition and the
        // vector their calls refer to.
        TWorkers calls;
        const auto now = TWorkers::TClock::now();
        // This call has by far the latest deadline and comes first all the same, because nothing
        // else is waiting when it starts. While it waits on the condition it gives up the lock but
        // keeps the worker busy.
        calls.post(now + 1h, [&] {
            std::unique_lock<std::mutex> guard(lock);
            running = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
            order.push_back(0);
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            // The others may be posted only once this call runs; posted earlier, they could
            // overtake it, with their deadlines so much closer.
            ASSERT_TRUE(changed.wait_for(guard, prompt, [&] { return running; }));
        }
        // They are posted in the order 3, 1, 2, so neither the order of arrival nor its reverse
        // gives the expected 1, 2, 3. The number is captured by value, as the loop variable is
        // gone when the call is made.
        for (const int deadline : {3, 1, 2})
            calls.post(now + std::chrono::seconds(deadline), [&, deadline] {
                const std::lock_guard<std::mutex> guard(lock);
                order.push_back(deadline);
                changed.notify_all();
            });
        std::unique_lock<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(guard, prompt, [&] { return order.size() == 4; }));
        // 0 stands first since the running call records itself after it is released, and it was
        // neither interrupted nor moved back.
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    }
}

// A URL named in output loses what the device link would take as user
// information, even where the rest of it would not parse.
TEST(Reports, NamesLeaveTheUserInformationOut) {
    // A URL without a scheme loses its user information too. An @ after the first slash of the
    // path belongs to the path and stays. Port 99999 is out of range, so a strict parser would
    // reject that URL, yet the password must go; an empty user name takes its @ with it.
    const std::pair<const char *, const char *> cases[] = {
        {"http://u:p@host:1/x", "http://host:1/x"},
        {"u:p@host", "host"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://u:p@host:99999/", "http://host:99999/"},
        {"http://@host", "http://host"},
    };
    for (const auto &[url, named] : cases)
        EXPECT_EQ(withoutuserinfo(url), named) << url;
}

// Since when a device fails: from the first failed read after a good one,
// whatever the reasons that follow, until the next good read.
TEST(ReadLog, FailingSinceTheFirstFailureOfARun) {
    TLog quiet;
    quiet.setlevel(TLevel::error);
    TReadLog reads(quiet);
    const auto at = [](int second) {
        return std::chrono::system_clock::time_point{} + std::chrono::seconds(second);
    };
    // Feeds one read at the given second, good if no reason is given, and returns what the log
    // then says about the room. The calls below therefore form one history and depend on their
    // order.
    const auto read = [&](int second, std::optional<TReason> failed) {
        TReadout readout;
        readout.device = "room";
        readout.readat = at(second);
        readout.code = failed ? TReadCode::failed : TReadCode::complete;
        if (failed)
            readout.failure = TFailure{*failed, "why"};
        reads.read(readout);
        return reads.failingsince("room");
    };
    EXPECT_EQ(read(1, TReason::timeout), at(1));
    EXPECT_EQ(read(2, TReason::refused), at(1)) << "a new reason is the same run";
    // A good read ends the run, so the failure at second 4 starts a new one with its own time and
    // does not go back to second 1.
    EXPECT_EQ(read(3, std::nullopt), std::nullopt);
    EXPECT_EQ(read(4, TReason::refused), at(4));
    EXPECT_EQ(reads.failingsince("elsewhere"), std::nullopt);
}

// The one UTC formatter of the reports and the log: whole seconds, or with
// milliseconds cut, not rounded.
TEST(UtcTime, SecondsOrMilliseconds) {
    using namespace std::chrono;
    // The last millisecond of a second is used because rounding would show there: it would turn
    // 08:00:59 into 08:01:00.
    const system_clock::time_point at = sys_days{2026y / 12 / 24} + 8h + 59s + 999ms;
    EXPECT_EQ(utctime(at), "2026-12-24T08:00:59Z");
    EXPECT_EQ(utctime(at, true), "2026-12-24T08:00:59.999Z");
    EXPECT_EQ(utctime(system_clock::time_point{}, true), "1970-01-01T00:00:00.000Z");
}

// Requests made while a reload runs share the next one: a hundred of them
// during a held reload cost one reload more, and each gets the result of
// the reload it joined.
// A call due before those waiting is made at its time, however it was
// added, and a cancelled one is never made.
TEST(Timers, EachCallComesAtItsTimeWhateverCameBefore) {
    TTimers timers;
    std::mutex lock;
    std::condition_variable came;
    std::vector<std::string> made;
    // Makes a call that records its name. The name is captured by value, as the call outlives the
    // parameter, and the lock is given up before the notification, so the woken test does not have
    // to wait for it.
    const auto mark = [&](std::string what) {
        return [&, what] {
            {
                const std::lock_guard<std::mutex> guard(lock);
                made.push_back(what);
            }
            came.notify_all();
        };
    };
    const auto now = TTimers::TClock::now();
    // The far calls go in first, so each call that matters here is due before what is already
    // waiting. Timers that kept sleeping until the first entry they were given would miss them.
    timers.at(now + std::chrono::hours(1), mark("far"));
    timers.at(now + std::chrono::minutes(30), mark("later"));
    const TTimers::TId dropped = timers.at(now + std::chrono::milliseconds(5), mark("dropped"));
    EXPECT_TRUE(timers.cancel(dropped));
    timers.at(now + std::chrono::milliseconds(20), mark("second"));
    timers.at(now + std::chrono::milliseconds(10), mark("first"));
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(came.wait_for(guard, prompt, [&] { return made.size() >= 2; }));
    // The dropped call was due at 5 ms, before the other two, so it would stand first in the list
    // had it been made. The second cancel returns false because the call is no longer there to
    // cancel.
    EXPECT_EQ(made, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(timers.cancel(dropped));
}

TEST(Reloader, RequestsDuringAReloadShareTheNext) {
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0;
    bool released = false;
    // The reload counts itself and then waits until it is released, so the test decides how long
    // the first one takes. Its number goes into the result, by which the requests can later be
    // told apart.
    TReloader reloader([&]() -> TReloader::TResult {
        std::unique_lock<std::mutex> guard(lock);
        const int number = ++begun;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        return "reload " + std::to_string(number);
    });
    std::vector<std::string> results;
    const auto record = [&](const TReloader::TResult &result) {
        const std::lock_guard<std::mutex> guard(lock);
        results.push_back(result.value_or("none"));
        changed.notify_all();
    };
    // This request starts the first reload. The wait that follows makes sure it has begun before
    // the others come; otherwise some of them might still join it.
    reloader.request(record);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, prompt, [&] { return begun == 1; }));
    }
    for (int i = 0; i < 100; ++i)
        reloader.request(record);
    {
        std::unique_lock<std::mutex> guard(lock);
        // The flag stays true, so the second reload finds it set and passes straight through.
        released = true;
        changed.notify_all();
        // 101 results are one for the first request and 100 for those that came later. Two reloads
        // begun, and not 101, is the point of the test.
        ASSERT_TRUE(changed.wait_for(guard, prompt, [&] { return results.size() == 101; }));
        EXPECT_EQ(begun, 2);
    }
    EXPECT_EQ(results.front(), "reload 1");
    EXPECT_EQ(std::count(results.begin(), results.end(), "reload 2"), 100);
}

} // namespace
