// A real Prometheus keeps its scrapes of the exporter while other clients
// crowd it: a burst of scrapes without Prometheus's timeout header, as curl
// or a dashboard sends them, and the probe layout in an outage. Minute-long,
// so labelled long.
#include "tests/support/loopbackdevice.h"
#include "tests/support/prometheus.h"
#include "tests/support/rawclient.h"
#include "tests/support/runprocess.h"
#include "tests/support/silentdevice.h"
#include "tests/support/temphome.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string simulator = TQ7VSIM_EXE;
const std::string shipped = DA7DARUZ_SOURCE_DIR "/examples/prometheus/";

// Status requests a simulator's controllers have answered so far.
long served(const std::string &url) {
    std::smatch port;
    if (!std::regex_search(url, port, std::regex(":([0-9]+)$")))
        return -1;
    httplib::Client client("127.0.0.1", std::stoi(port[1]));
    const auto answer = client.Get("/served");
    return answer && answer->status == 200 ? std::stol(answer->body) : -1;
}

// Scrapes of /metrics without the timeout header, at a steady rate for the
// time given, each on a connection of its own from one of the sources in
// turn; gives how many got each status (0: closed without one).
std::map<int, int> burst(int port, const std::vector<std::string> &sources, int persecond,
                         std::chrono::seconds lasting) {
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct TOpen {
        int fd;
        std::string reply;
        TClock::time_point sent;
    };
    std::vector<TOpen> open;
    std::map<int, int> statuses;
    const auto finish = [&](TOpen &one) {
        std::smatch status;
        ++statuses[std::regex_search(one.reply, status, std::regex("^HTTP/1\\.1 ([0-9]{3})"))
                       ? std::stoi(status[1])
                       : 0];
        close(one.fd);
    };
    const auto start = TClock::now(), end = start + lasting;
    const auto spacing = std::chrono::duration_cast<TClock::duration>(1s) / persecond;
    std::size_t next = 0;
    while (TClock::now() < end || !open.empty()) {
        for (auto due = start + spacing * next; TClock::now() >= due && due < end;
             due = start + spacing * ++next) {
            const int fd = connectfrom(sources[next % sources.size()], port);
            if (fd < 0 || send(fd, get.data(), get.size(), MSG_NOSIGNAL) < 0) {
                ++statuses[0];
                if (fd >= 0)
                    close(fd);
                continue;
            }
            open.push_back({fd, "", TClock::now()});
        }
        std::vector<pollfd> ready;
        for (const TOpen &one : open)
            ready.push_back({one.fd, POLLIN, 0});
        poll(ready.data(), ready.size(), 2);
        for (std::size_t i = open.size(); i-- > 0;) {
            TOpen &one = open[i];
            bool done = TClock::now() - one.sent > 15s;
            if (ready[i].revents != 0) {
                char bytes[65536];
                const ssize_t got = recv(one.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got > 0)
                    one.reply.append(bytes, static_cast<std::size_t>(got));
                done = done || got <= 0;
            }
            if (done) {
                finish(one);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return statuses;
}

class Fairness : public testing::Test {
protected:
    // An exporter of the devices file's text on a free loopback port.
    int startexporter(const std::string &devices) {
        const auto file = (home.path() / "devices.ini").string();
        std::ofstream(file) << devices;
        chmod(file.c_str(), 0600);
        running = std::make_unique<TBackgroundProcess>(
            exporter,
            std::vector<std::string>{exporter, "--devices", file, "--listen", "127.0.0.1:0"}, true);
        return listeningport(*running);
    }
    // The shipped configuration with its rules, at the intervals given and
    // the exporter's port; Prometheus on a free port, whose port it gives.
    int startprometheus(const std::string &config, int port, const std::string &interval,
                        const std::string &timeout) {
        for (const char *rules : {"tq7v-alerts.yml", "tq7v-probe-alerts.yml"})
            fs::copy_file(shipped + rules, home.path() / rules);
        scaledcopy(shipped + config, home.path() / "prometheus.yml",
                   {{"scrape_interval: [0-9]+s", "scrape_interval: " + interval},
                    {"evaluation_interval: [0-9]+s", "evaluation_interval: " + interval},
                    {"scrape_timeout: [0-9]+s", "scrape_timeout: " + timeout},
                    {"refresh_interval: [0-9]+s", "refresh_interval: " + interval},
                    {"localhost:9733", "127.0.0.1:" + std::to_string(port)}});
        const int webport = closedport();
        prometheus =
            ::startprometheus(home.path() / "prometheus.yml", home.path() / "data", webport);
        return webport;
    }
    // Waits until the query has at least the number of results.
    nlohmann::json waitfor(int webport, const std::string &expr, std::size_t results,
                           std::chrono::seconds within = 90s) {
        const auto until = TClock::now() + within;
        nlohmann::json answer;
        while (TClock::now() < until && (answer = prometheusquery(webport, expr)).size() < results)
            std::this_thread::sleep_for(200ms); // polling its API
        return answer;
    }
    // The exporter's answers by path and status, as its self-metrics count them.
    std::string requestcounts(int port) {
        const auto answer =
            rawget("127.0.0.9", port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
        std::string counts;
        std::istringstream lines(answer ? answer->body : "");
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("tq7v_exporter_requests_total{"))
                counts += line + "\n";
        return counts;
    }

    TTempHome home;
    std::unique_ptr<TBackgroundProcess> running, prometheus;
};

// 200 headerless scrapes a second from 20 addresses for 20 s, while a room
// takes 2 s a read: every scrape of Prometheus's (every second, its timeout
// a second) in the burst succeeds, and each device is read at most once a
// --min-interval (1 s) however many clients ask.
TEST_F(Fairness, PrometheusScrapesThroughABurstOfOtherClients) {
    TBackgroundProcess slow(simulator, {simulator, "--port", "0", "--uid", "u", "--slow", "400"});
    TBackgroundProcess fast(simulator, {simulator, "--port", "0", "--uid", "u", "--count", "4"});
    const auto slowurl = servedurls(slow, 1);
    const auto fasturls = servedurls(fast, 4);
    ASSERT_EQ(slowurl.size(), 1u);
    ASSERT_EQ(fasturls.size(), 4u);
    std::string devices = "[slow]\nurl=" + slowurl[0] + "\nuid=u\n";
    for (std::size_t i = 0; i < fasturls.size(); ++i)
        devices += "[fast" + std::to_string(i) + "]\nurl=" + fasturls[i] + "\nuid=u\n";
    const int port = startexporter(devices);
    ASSERT_NE(port, 0);
    const int webport = startprometheus("prometheus.yml", port, "1s", "1s");
    ASSERT_EQ(waitfor(webport, "tq7v_up", 5).size(), 5u) << "Prometheus never scraped";

    std::vector<std::string> sources;
    for (int i = 1; i <= 20; ++i)
        sources.push_back("127.0.20." + std::to_string(i));
    const long slowbefore = served(slowurl[0]), fastbefore = served(fasturls[0]);
    const auto start = TClock::now();
    const auto statuses = burst(port, sources, 200, 20s);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    const long slowreads = (served(slowurl[0]) - slowbefore) / 5;
    const long fastreads = (served(fasturls[0]) - fastbefore) / 5 / 4;
    std::string seen;
    for (const auto &[status, count] : statuses)
        seen += std::to_string(status) + ": " + std::to_string(count) + "  ";
    std::cout << "burst answers " << seen << "over " << seconds << " s; reads: slow " << slowreads
              << ", each fast " << fastreads << "\n"
              << requestcounts(port);

    // The burst's minute, as Prometheus saw it: a scrape every second, each
    // of them up, the fast rooms read in each.
    // Built in steps: GCC 12 warns falsely of "[" + std::string.
    std::string window = std::to_string(static_cast<int>(seconds));
    window.insert(0, 1, '[').append("s]");
    const auto ups = prometheusquery(webport, "count_over_time(up{job=\"tq7v\"}" + window + ")");
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_GE(std::stoi(ups[0]["value"][1].get<std::string>()), static_cast<int>(seconds) - 3);
    const auto worst = prometheusquery(webport, "min_over_time(up{job=\"tq7v\"}" + window + ")");
    ASSERT_EQ(worst.size(), 1u);
    EXPECT_EQ(worst[0]["value"][1], "1") << "a scrape of Prometheus's failed in the burst";
    const auto rooms =
        prometheusquery(webport, "min_over_time(tq7v_up{device=~\"fast.\"}" + window + ")");
    ASSERT_EQ(rooms.size(), 4u);
    for (const auto &room : rooms)
        EXPECT_EQ(room["value"][1], "1") << room;
    EXPECT_GT(statuses.count(200), 0u) << "the burst was served too";
    EXPECT_LE(slowreads, static_cast<long>(seconds) + 1);
    EXPECT_LE(fastreads, static_cast<long>(seconds) + 1);
}

// The probe layout as shipped, 40 rooms of which 15 are down (they never
// accept, so each probe of one waits for its whole timeout): one Prometheus
// probing every room every 10 s gets no 503.
TEST_F(Fairness, TheProbeLayoutIsNotRefusedInAnOutage) {
    TBackgroundProcess fast(simulator, {simulator, "--port", "0", "--uid", "u", "--count", "25"});
    const auto fasturls = servedurls(fast, 25);
    ASSERT_EQ(fasturls.size(), 25u);
    TSilentDevice silent;
    std::string devices;
    for (int i = 0; i < 40; ++i)
        devices += "[room" + std::to_string(i) +
                   "]\nurl=" + (i < 25 ? fasturls[static_cast<std::size_t>(i)] : silent.url()) +
                   "\nuid=u\n";
    const int port = startexporter(devices);
    ASSERT_NE(port, 0);
    const int webport = startprometheus("prometheus-probe.yml", port, "10s", "10s");
    // Every room probed three times at least, through the outage.
    const auto probed =
        waitfor(webport, "count_over_time(up{job=\"tq7v-rooms\"}[5m]) >= 3", 40, 120s);
    ASSERT_EQ(probed.size(), 40u) << "Prometheus did not probe every room";
    const auto refused = prometheusquery(webport, "min_over_time(up{job=\"tq7v-rooms\"}[5m]) < 1");
    EXPECT_TRUE(refused.empty()) << refused.dump();
    const auto down = prometheusquery(webport, "tq7v_up == 0");
    EXPECT_EQ(down.size(), 15u);
    const std::string counts = requestcounts(port);
    EXPECT_EQ(counts.find("code=\"503\""), std::string::npos) << counts;
}

} // namespace
