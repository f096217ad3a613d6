// Operating the exporter: reload, what it tells of itself, and its log.
#include "tests/support/loopbackdevice.h"
#include "tests/support/outside.h"
#include "tests/support/rawclient.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string simulator = TQ7VSIM_EXE;

class Operation : public testing::Test {
protected:
    void SetUp() override {
        simulation = std::make_unique<TBackgroundProcess>(
            simulator, std::vector<std::string>{simulator, "--port", "0", "--uid", "u"});
        const auto urls = servedurls(*simulation, 1);
        ASSERT_EQ(urls.size(), 1u);
        url = urls[0];
    }
    void writedevices(const std::string &text) {
        std::ofstream(devices) << text;
        chmod(devices.c_str(), 0600);
    }
    int start(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {exporter, "--devices", devices.string(), "--listen",
                                         "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        running = std::make_unique<TBackgroundProcess>(exporter, argv, true);
        std::smatch found;
        startline = running->readline();
        return std::regex_search(startline, found, std::regex(":([0-9]+) for"))
                   ? std::stoi(found[1])
                   : 0;
    }
    std::string metrics(int port) {
        httplib::Client client("127.0.0.1", port);
        const auto answer = client.Get("/metrics");
        return answer ? answer->body : "";
    }
    // Scrapes until the text holds what is looked for, or the deadline.
    bool scrapeuntil(int port, const std::string &wanted, bool present = true) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until)
            if ((metrics(port).find(wanted) != std::string::npos) == present)
                return true;
        return false;
    }

    TTempHome home;
    const std::filesystem::path devices = home.path() / "devices.ini";
    std::string url;
    std::unique_ptr<TBackgroundProcess> simulation, running;
    std::string startline;
};

// A log that cannot be written (standard error on a full disk) is counted
// on /metrics, and the exporter serves on.
TEST_F(Operation, LogLinesThatCannotBeWrittenAreCounted) {
    writedevices("[room-a]\nurl=" + url + "\nuid=u\n");
    const int port = closedport();
    TBackgroundProcess full("/bin/sh",
                            {"sh", "-c",
                             "exec '" + exporter + "' --devices '" + devices.string() +
                                 "' --listen 127.0.0.1:" + std::to_string(port) + " 2> /dev/full"});
    // Nothing on standard error to wait for: the first answer says it is up.
    ASSERT_TRUE(scrapeuntil(port, "tq7v_up{device=\"room-a\"} 1"));
    const std::string text = metrics(port);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found,
                                  std::regex("\ntq7v_exporter_log_write_errors_total ([0-9]+)\n")))
        << text;
    EXPECT_GE(std::stoi(found[1]), 1) << "the start line at least";
}

TEST_F(Operation, ReloadReadsTheDevicesAgain) {
    writedevices("[room-a]\nurl=" + url + "\nuid=u\n");
    const int port = start({"--web.enable-lifecycle"});
    ASSERT_NE(port, 0);
    EXPECT_NE(metrics(port).find("tq7v_up{device=\"room-a\"} 1"), std::string::npos);
    httplib::Client client("127.0.0.1", port);

    // By SIGHUP: one device gone, one come.
    writedevices("[room-b]\nurl=" + url + "\nuid=u\n");
    kill(running->processid(), SIGHUP);
    EXPECT_TRUE(scrapeuntil(port, "tq7v_up{device=\"room-b\"} 1"));
    std::string text = metrics(port);
    EXPECT_EQ(text.find("room-a"), std::string::npos) << text;
    EXPECT_NE(text.find("tq7v_exporter_config_last_reload_successful 1"), std::string::npos);

    // A broken file is kept out, by POST /-/reload as by SIGHUP.
    writedevices("[room c]\nurl=x\n");
    const auto broken = client.Post("/-/reload");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 500);
    text = metrics(port);
    EXPECT_NE(text.find("tq7v_up{device=\"room-b\"} 1"), std::string::npos);
    EXPECT_NE(text.find("tq7v_exporter_config_last_reload_successful 0"), std::string::npos);

    writedevices("[room-a]\nurl=" + url + "\nuid=u\n[room-b]\nurl=" + url + "\nuid=u\n");
    const auto fixed = client.Post("/-/reload");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->status, 200);
    text = metrics(port);
    EXPECT_NE(text.find("tq7v_up{device=\"room-a\"} 1"), std::string::npos);
    EXPECT_NE(text.find("tq7v_exporter_config_last_reload_successful 1"), std::string::npos);
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(
        text, stamp,
        std::regex("tq7v_exporter_config_last_reload_success_timestamp_seconds ([0-9.e+]+)")));
    EXPECT_NEAR(std::stod(stamp[1]), static_cast<double>(std::time(nullptr)), 30);
    EXPECT_EQ(client.Get("/-/reload")->status, 405);

    // Without the flag, no reload over HTTP.
    const auto first = std::move(running);
    const int plain = start();
    ASSERT_NE(plain, 0);
    EXPECT_EQ(httplib::Client("127.0.0.1", plain).Post("/-/reload")->status, 403);
}

// Reloads while the device list is being served: every answer is whole and
// the exporter stays.
TEST_F(Operation, ReloadsWhileServingTheDevices) {
    writedevices("[room-a]\nurl=" + url + "\nuid=u\n");
    const int port = start();
    ASSERT_NE(port, 0);
    std::atomic<bool> stopping = false;
    std::atomic<int> whole = 0;
    // By hand: the HTTP library's clients are not used on two threads at once.
    std::thread asking([&] {
        while (!stopping)
            for (const char *path : {"/sd", "/"}) {
                const auto answer = rawget("127.0.0.1", port, path, "", 5s);
                whole += answer && answer->status == 200;
            }
    });
    for (int i = 0; i < 100; ++i) {
        writedevices(i % 2
                         ? "[room-a]\nurl=" + url + "\nuid=u\n"
                         : "[room-a]\nurl=" + url + "\nuid=u\n[room-b]\nurl=" + url + "\nuid=u\n");
        kill(running->processid(), SIGHUP);
    }
    // The last reload is in once a scrape sees its one room.
    EXPECT_TRUE(scrapeuntil(port, "room-b", false));
    stopping = true;
    asking.join();
    EXPECT_GT(whole, 0);
    EXPECT_EQ(running->waitexit(10ms), -1) << "the exporter still runs";
}

// What the exporter tells of itself is valid exposition text, its memory is
// the system's figure, and no client can make new request series.
TEST_F(Operation, SelfMetrics) {
    writedevices("[room]\nurl=" + url + "\nuid=u\n");
    const int port = start();
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    const auto series = [&](const std::string &text) {
        std::set<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("tq7v_exporter_requests_total{"))
                found.insert(line.substr(0, line.rfind(' ')));
        return found;
    };
    metrics(port); // a scrape is counted once it is answered
    const auto before = series(metrics(port));
    for (int i = 0; i < 100; ++i)
        client.Get("/random/" + std::to_string(i * 7919));
    const std::string text = metrics(port);
    const auto after = series(text);
    EXPECT_EQ(after.size(), before.size() + 1) << text;
    EXPECT_TRUE(after.count("tq7v_exporter_requests_total{code=\"404\",path=\"other\"}")) << text;
    EXPECT_NE(text.find("tq7v_exporter_requests_total{code=\"404\",path=\"other\"} 100"),
              std::string::npos);
    // Nor put a control character into an answer.
    const auto unknown = rawget("127.0.0.1", port, "/probe?device=%1B%5B2J%0D%0Aevil", "", 5s);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, "unknown device \"\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD"
                             "evil\"\n");
    for (const std::string name :
         {"tq7v_exporter_build_info{version=\"", "process_cpu_seconds_total ",
          "process_virtual_memory_bytes ", "process_open_fds ", "process_max_fds ",
          "process_start_time_seconds ", "tq7v_exporter_reads_in_flight "})
        EXPECT_NE(text.find("\n" + name), std::string::npos) << name;

    std::smatch resident;
    ASSERT_TRUE(std::regex_search(text, resident,
                                  std::regex("\nprocess_resident_memory_bytes ([0-9.e+]+)")));
    std::ifstream status("/proc/" + std::to_string(running->processid()) + "/status");
    double kib = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            kib = std::stod(line.substr(6));
    EXPECT_NEAR(std::stod(resident[1]) / 1024, kib, kib * 0.25);

    const auto file = home.path() / "scrape.txt";
    std::ofstream(file) << text;
    EXPECT_EQ(promtoolcomplaint(file), "");
}

// 1,000 POST /-/reload from 8 connections at once: each is answered with
// the result of the reload it joined, each reload logs one line, and the
// exporter stops well after. (How reloads are shared is the reloader's
// test.)
TEST_F(Operation, AFloodOfReloadsSharesThem) {
    writedevices("[room]\nurl=" + url + "\nuid=u\n");
    const int port = start({"--web.enable-lifecycle"});
    ASSERT_NE(port, 0);
    // The client library makes its static regular expressions on first
    // use, behind a guard ThreadSanitizer cannot see: first here, alone.
    ASSERT_TRUE(httplib::Client("127.0.0.1", port).Post("/-/reload"));
    std::atomic<int> reloaded = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            for (int i = 0; i < 125; ++i)
                if (const auto answer = client.Post("/-/reload"); answer && answer->status == 200)
                    ++reloaded;
        });
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(reloaded, 1000);
    kill(running->processid(), SIGTERM);
    EXPECT_EQ(running->waitexit(20s), 0);
    int lines = 0;
    for (std::string line; !(line = running->readline(2s)).empty();)
        lines += line.find("configuration unchanged") != std::string::npos;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1000);
}

// A reload that moves a device to a dead port: the first scrape after the
// reload's answer reads the new address, neither taking the cached result
// of the old one nor joining a read of it still held by its device.
TEST_F(Operation, AMovedDeviceIsReadAtItsNewAddress) {
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    writedevices("[room]\nurl=" + url + "\nuid=u\n[held]\nurl=" + held.url() + "\nuid=u\n");
    const int port = start({"--web.enable-lifecycle", "--timeout", "30", "--min-interval", "60"});
    ASSERT_NE(port, 0);
    httplib::Client probe("127.0.0.1", port);
    const auto answer = probe.Get("/probe?device=room");
    ASSERT_TRUE(answer);
    ASSERT_NE(answer->body.find("tq7v_up{device=\"room\"} 1"), std::string::npos);
    // A scrape that holds a read of the held device under way.
    auto waiting = std::async(std::launch::async, [port] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(2);
        return client.Get("/probe?device=held");
    });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (held.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms); // polling the device
    ASSERT_FALSE(held.requests().empty());

    const std::string dead = "http://127.0.0.1:" + std::to_string(closedport());
    writedevices("[room]\nurl=" + dead + "\nuid=u\n[held]\nurl=" + dead + "\nuid=u\n");
    const auto reloaded = probe.Post("/-/reload");
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->status, 200);
    for (const std::string device : {"room", "held"}) {
        const auto after =
            probe.Get("/probe?device=" + device, {{"X-Prometheus-Scrape-Timeout-Seconds", "5"}});
        ASSERT_TRUE(after) << device;
        EXPECT_NE(after->body.find("tq7v_up{device=\"" + device + "\"} 0"), std::string::npos)
            << after->body;
        EXPECT_NE(after->body.find("tq7v_read_failures_total{device=\"" + device +
                                   "\",reason=\"refused\"} 1"),
                  std::string::npos)
            << after->body;
    }
    waiting.wait();
}

// Twenty stops under load (four clients scraping without pause, a read
// held by its device): each ends with status 0, and the read the stop cut
// short is not logged as a failure.
TEST_F(Operation, StopsUnderLoadEndWellAndFailNoRead) {
    TLoopbackDevice held({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    writedevices("[room]\nurl=" + url + "\nuid=u\n[held]\nurl=" + held.url() + "\nuid=u\n");
    for (int i = 0; i < 20; ++i) {
        const int port = start({"--timeout", "30", "--min-interval", "0.01"});
        ASSERT_NE(port, 0);
        const std::size_t asked = held.requests().size();
        // The client library makes its static regular expressions on first
        // use, behind a guard ThreadSanitizer cannot see: first here, alone.
        ASSERT_TRUE(httplib::Client("127.0.0.1", port).Get("/-/healthy"));
        std::atomic<bool> stopped = false;
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(30);
                while (!stopped && client.Get("/metrics")) {
                }
            });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (held.requests().size() == asked && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms); // polling the device
        kill(running->processid(), SIGTERM);
        EXPECT_EQ(running->waitexit(20s), 0) << i;
        stopped = true;
        for (std::thread &client : clients)
            client.join();
        for (std::string line; !(line = running->readline(2s)).empty();)
            EXPECT_EQ(line.find("device=held"), std::string::npos) << line;
    }
}

// 300 scrapes with three broken devices log three lines at info, one for
// each device that went from read to not read, each a logfmt line.
TEST_F(Operation, TheLogTellsChangesNotScrapes) {
    std::string text = "[room]\nurl=" + url + "\nuid=u\n";
    // Held, so that no other test's server takes one meanwhile.
    TRefusedPort broken[3];
    for (int i = 0; i < 3; ++i)
        text += "[broken-" + std::to_string(i) +
                "]\nurl=http://127.0.0.1:" + std::to_string(broken[i].port()) + "\nuid=u\n";
    writedevices(text);
    const int port = start({"--min-interval", "0.01"});
    ASSERT_NE(port, 0);
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(client.Get("/metrics"));
    kill(running->processid(), SIGTERM);
    EXPECT_EQ(running->waitexit(5s), 0);
    std::vector<std::string> lines;
    for (std::string line; !(line = running->readline(2s)).empty();)
        lines.push_back(line);
    std::vector<std::string> reads;
    const std::regex logfmt(
        R"(ts=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z level=(debug|info|warn|error)( [a-z_]+=("([^"\\]|\\.)*"|[^ "=]+))*)");
    for (const std::string &line : lines) {
        EXPECT_TRUE(std::regex_match(line, logfmt)) << line;
        if (line.find("msg=\"read failed\"") != std::string::npos)
            reads.push_back(line);
    }
    ASSERT_EQ(reads.size(), 3u) << testing::PrintToString(lines);
    for (const std::string &line : reads)
        EXPECT_NE(line.find(" level=warn device=broken-"), std::string::npos) << line;

    // As JSON: one object a line, with the same keys.
    ASSERT_NE(start({"--log.format", "json"}), 0);
    const auto object = nlohmann::json::parse(startline);
    EXPECT_EQ(object["level"], "info");
    EXPECT_TRUE(object["ts"].is_string());
    EXPECT_NE(object["msg"].get<std::string>().find("listening on 127.0.0.1:"), std::string::npos);
}

} // namespace
