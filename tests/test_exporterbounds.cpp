// The exporter's server against clients that attack it, each attack bounded
// and on loopback: the attackers take source addresses of their own in
// 127.0.0.0/8, and the client that checks the service one apart.
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/memory.h"
#include "tests/support/rawclient.h"
#include "tests/support/runprocess.h"
#include "tests/support/silentdevice.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string exporter = DA7DARUZ_EXPORTER_EXE;
const std::string simulator = TQ7VSIM_EXE;

std::string address(int block, int host) {
    return "127.0." + std::to_string(block) + "." + std::to_string(host);
}

long descriptorsof(int pid) {
    long count = 0;
    for ([[maybe_unused]] const auto &entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// A device that counts its connections and answers each request at once:
// with an empty reply, or, endless, with a status line and then line feeds
// for as long as the connection takes them, on a thread of its own.
class TRawDevice {
public:
    explicit TRawDevice(bool endless = false) : endless(endless), fd(loopbacklistener(128, port)) {
        acceptor = std::thread([this] { serve(); });
    }
    ~TRawDevice() {
        stopping = true;
        acceptor.join();
        for (std::thread &sender : senders)
            sender.join();
        close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    int connections() const { return count; }

private:
    void serve() {
        while (!stopping) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++count;
            char request[4096];
            (void)recv(client, request, sizeof request, 0);
            if (endless) {
                senders.emplace_back([this, client] { sendendlessly(client); });
                continue;
            }
            const char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
            (void)send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(client);
        }
    }
    void sendendlessly(int client) {
        std::string bytes = "HTTP/1.0 200 OK\r\n\r\n";
        for (const std::string lines(1 << 16, '\n'); !stopping; bytes = lines) {
            pollfd ready{client, POLLOUT, 0};
            if (poll(&ready, 1, 50) > 0 &&
                send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                break;
        }
        close(client);
    }
    const bool endless;
    int port = 0; // before fd, which sets it
    int fd;
    std::atomic<int> count = 0;
    std::atomic<bool> stopping = false;
    std::thread acceptor;
    std::vector<std::thread> senders; // of the acceptor's thread until it ends
};

class Bounds : public testing::Test {
protected:
    void SetUp() override {
        // The attacks need more sockets than a test has by default.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // An exporter on a free loopback port for the devices given; its port
    // comes from its start line.
    int start(const std::string &devices, std::vector<std::string> options = {}) {
        const auto file = (home.path() / "devices.ini").string();
        std::ofstream(file) << devices;
        chmod(file.c_str(), 0600);
        std::vector<std::string> argv = {exporter, "--devices", file, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        running = std::make_unique<TBackgroundProcess>(exporter, argv, true);
        std::smatch found;
        const std::string line = running->readline();
        return std::regex_search(line, found, std::regex(":([0-9]+) for")) ? std::stoi(found[1])
                                                                           : 0;
    }
    // A simulator whose every reply waits slowms.
    std::string simulated(int slowms = 0) {
        std::vector<std::string> argv = {simulator, "--port", "0", "--uid", "u"};
        if (slowms > 0)
            argv.insert(argv.end(), {"--slow", std::to_string(slowms)});
        simulators.push_back(std::make_unique<TBackgroundProcess>(simulator, argv));
        const auto urls = servedurls(*simulators.back(), 1);
        return urls.empty() ? "" : urls[0];
    }

    TTempHome home;
    std::vector<std::unique_ptr<TBackgroundProcess>> simulators;
    std::unique_ptr<TBackgroundProcess> running;
};

// Idle connections, clients that drip a byte now and then, and clients that
// send endless header lines, all at once: scrapes and the health check are
// answered as ever, and memory and descriptors stay bounded.
TEST_F(Bounds, AttackersLeaveScrapesAndHealthAlone) {
    const int port =
        start("[room]\nurl=" + simulated() + "\nuid=u\n", {"--web.max-connections", "600"});
    ASSERT_NE(port, 0);
    const std::string prober = address(4, 1);
    ASSERT_TRUE(rawget(prober, port, "/metrics"));
    const int pid = running->processid();
    const long startrss = statusfield(pid, "VmRSS");

    std::vector<int> idle;
    for (int i = 0; i < 500; ++i)
        idle.push_back(connectfrom(address(1, i % 20 + 1), port));
    std::atomic<bool> stopping = false;
    std::vector<std::thread> attackers;
    for (int i = 0; i < 20; ++i)
        attackers.emplace_back([&, i] {
            const int fd = connectfrom(address(2, i + 1), port);
            const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
            for (std::size_t sent = 0; !stopping && sent < head.size(); ++sent) {
                send(fd, &head[sent], 1, MSG_NOSIGNAL);
                const auto until = TClock::now() + 1s;
                while (!stopping && TClock::now() < until)
                    std::this_thread::sleep_for(10ms); // the drip's own pace
            }
            close(fd);
        });
    std::atomic<int> refusedbombs = 0;
    for (int i = 0; i < 4; ++i)
        attackers.emplace_back([&, i] {
            const int fd = connectfrom(address(3, i + 1), port);
            std::string lines = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
            while (lines.size() < 65536)
                lines += "X-Bomb: 1\r\n";
            // 1,000,000 lines of 11 bytes, as long as the server takes them.
            for (int sent = 0; !stopping && sent < 1000000; sent += 5950)
                if (send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) < 0) {
                    ++refusedbombs;
                    break;
                }
            close(fd);
        });

    long mostrss = 0, mostfds = 0;
    TClock::duration slowestmetrics{}, slowesthealth{};
    int rounds = 0;
    for (const auto until = TClock::now() + 4s; TClock::now() < until; ++rounds) {
        const auto metrics = rawget(prober, port, "/metrics", "", 2 * prompt);
        ASSERT_TRUE(metrics) << "round " << rounds;
        EXPECT_EQ(metrics->status, 200);
        EXPECT_NE(metrics->body.find("tq7v_up{device=\"room\"} 1"), std::string::npos);
        slowestmetrics = std::max(slowestmetrics, metrics->took);
        const auto health = rawget(prober, port, "/-/healthy", "", 2 * prompt);
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        slowesthealth = std::max(slowesthealth, health->took);
        mostrss = std::max(mostrss, statusfield(pid, "VmRSS"));
        mostfds = std::max(mostfds, descriptorsof(pid));
    }
    stopping = true;
    for (std::thread &attacker : attackers)
        attacker.join();
    for (const int fd : idle)
        close(fd);
    EXPECT_LT(slowestmetrics, prompt);
    EXPECT_LT(slowesthealth, prompt);
    EXPECT_GT(rounds, 3);
    EXPECT_EQ(refusedbombs, 4) << "every header bomb is cut off";
    if (measured) {
        EXPECT_LT(mostrss - startrss, 32 * 1024) << "KiB above the start";
    }
    EXPECT_LT(mostfds, 600 + 32);
}

// Past each bound the answer comes at once: 503 for one scrape too many that
// would read, in all or from one address, while a scrape that shares a read
// under way takes no slot; 431 for a head too large, 400 and 405 for a body,
// which is not read; a connection past the cap of its address is closed.
TEST_F(Bounds, PastEachLimitTheAnswerComesAtOnce) {
    TSilentDevice silent;
    std::string devices;
    for (int i = 0; i < 42; ++i)
        devices += "[s" + std::to_string(i) + "]\nurl=" + silent.url() + "\nuid=u\n";
    // The scrapes in flight would hold a queued one for their whole 30 s.
    const int port = start(devices, {"--timeout", "30", "--web.max-requests-per-ip", "25"});
    ASSERT_NE(port, 0);
    std::vector<int> scrapes;
    const auto probe = [&](const std::string &from, int device) {
        scrapes.push_back(connectfrom(from, port));
        const std::string get =
            "GET /probe?device=s" + std::to_string(device) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        return send(scrapes.back(), get.data(), get.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(get.size());
    };
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(probe(address(6, 1), i));
    // Once a later request has had its answer, the server has seen them.
    ASSERT_TRUE(rawget(address(6, 9), port, "/-/healthy"));
    const auto pastip = rawget(address(6, 1), port, "/probe?device=s25", "", 2 * prompt);
    ASSERT_TRUE(pastip);
    EXPECT_EQ(pastip->status, 503) << "past the address's slots";
    EXPECT_LT(pastip->took, prompt);
    for (int i = 25; i < 40; ++i)
        ASSERT_TRUE(probe(address(6, 2), i));
    ASSERT_TRUE(rawget(address(6, 9), port, "/-/healthy"));
    const auto toomany = rawget(address(6, 10), port, "/probe?device=s40", "", 2 * prompt);
    ASSERT_TRUE(toomany);
    EXPECT_EQ(toomany->status, 503);
    EXPECT_LT(toomany->took, prompt);
    // A scrape with less time shares the read under way: answered at its
    // own bound, a second, not refused.
    const auto shares = rawget(address(6, 10), port, "/probe?device=s0",
                               "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n", 2 * prompt);
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->status, 200);
    EXPECT_NE(shares->body.find("tq7v_up{device=\"s0\"} 0"), std::string::npos);
    // Discovery is no scrape: it answers while the scrapes are full.
    const auto discovery = rawget(address(6, 14), port, "/sd", "", 2s);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->status, 200);
    EXPECT_TRUE(discovery->body.starts_with(R"([{"labels":{"device":"s0"},"targets":["s0"]})"));
    for (const int fd : scrapes)
        close(fd);

    const auto large = rawget(address(6, 11), port, "/metrics",
                              "X-Large: " + std::string(17 * 1024, 'a') + "\r\n", 2s);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 431);
    const auto withbody =
        rawrequest(address(6, 12), port,
                   "GET /-/healthy HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 2s);
    ASSERT_TRUE(withbody);
    EXPECT_EQ(withbody->status, 400);
    // 300 MiB announced, 1 KiB sent: the refusal does not wait for the rest.
    const auto post = rawrequest(
        address(6, 13), port,
        "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(300 << 20) +
            "\r\n\r\n" + std::string(1024, 'x'),
        2s);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);

    std::vector<int> fromone;
    for (int i = 0; i < 32; ++i) {
        fromone.push_back(connectfrom(address(7, 1), port));
        const std::string get = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\n";
        send(fromone.back(), get.data(), get.size(), MSG_NOSIGNAL);
    }
    for (const int fd : fromone) {
        char answer[512];
        pollfd ready{fd, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 2000), 1) << "each of 32 is answered";
        ASSERT_GT(recv(fd, answer, sizeof answer, 0), 0);
    }
    const int thirtythird = connectfrom(address(7, 1), port);
    EXPECT_TRUE(closedby(thirtythird, prompt));
    EXPECT_FALSE(closedby(fromone.back(), 100ms)) << "the 32nd stays";
    close(thirtythird);
    for (const int fd : fromone)
        close(fd);
}

// A cap full of idle connections: one more from their address is closed at
// once instead of waiting for a slot; an address that holds none still
// gets the health check, from the reserve of eight above the cap, and once
// the reserve is taken a further one is closed at once too.
TEST_F(Bounds, PastTheConnectionCapTheCloseComesAtOnce) {
    const int port = start("[room]\nurl=" + simulated() + "\nuid=u\n",
                           {"--web.max-connections", "20", "--web.max-connections-per-ip", "64",
                            "--web.idle-timeout", "60", "--web.header-timeout", "60"});
    ASSERT_NE(port, 0);
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(connectfrom(address(8, 1), port));
    const int onemore = connectfrom(address(8, 1), port);
    EXPECT_TRUE(closedby(onemore, prompt)) << "held for a slot";
    const auto health = rawget(address(8, 3), port, "/-/healthy", "", prompt);
    ASSERT_TRUE(health) << "the health check waits behind idle connections";
    EXPECT_EQ(health->status, 200);
    std::vector<int> reserve;
    for (int i = 0; i < 8; ++i)
        reserve.push_back(connectfrom(address(9, i + 1), port));
    // The server takes connections in the order they came.
    const int past = connectfrom(address(9, 9), port);
    EXPECT_TRUE(closedby(past, prompt)) << "past the reserve";
    EXPECT_FALSE(closedby(idle.back(), 100ms)) << "the twentieth stays";
    for (const int fd : {onemore, past})
        close(fd);
    for (const std::vector<int> *held : {&idle, &reserve})
        for (const int fd : *held)
            close(fd);
}

// A connection that sends nothing is closed after the idle timeout; one that
// drips its head is closed after the header timeout, however often it sends.
TEST_F(Bounds, SlowClientsAreClosedOnTime) {
    const int port = start("[room]\nurl=" + simulated() + "\nuid=u\n",
                           {"--web.idle-timeout", "1", "--web.header-timeout", "2"});
    ASSERT_NE(port, 0);
    const auto opened = TClock::now();
    const int silent = connectfrom(address(9, 1), port);
    const int dripping = connectfrom(address(9, 2), port);
    std::atomic<bool> stopping = false;
    // It drips for 30 s: a header timeout not kept keeps it open that long.
    std::thread drip([&] {
        for (int i = 0; !stopping && i < 150; ++i) {
            if (send(dripping, "G", 1, MSG_NOSIGNAL) < 0)
                break;
            const auto until = TClock::now() + 200ms;
            while (!stopping && TClock::now() < until)
                std::this_thread::sleep_for(10ms); // the drip's own pace
        }
    });
    EXPECT_TRUE(closedby(silent, 1s + prompt));
    const auto silentclosed = TClock::now() - opened;
    EXPECT_TRUE(closedby(dripping, 2s + prompt));
    const auto dripclosed = TClock::now() - opened;
    stopping = true;
    drip.join();
    EXPECT_GE(silentclosed, 900ms);
    EXPECT_GE(dripclosed, 1900ms);
    EXPECT_LT(dripclosed, 2s + prompt);
    close(silent);
    close(dripping);
}

// Clients that send a short scrape timeout in a loop cannot make a device
// that answers in a quarter of a second read as down for a scrape with time.
TEST_F(Bounds, AShortTimeoutCannotLowerAnothersResult) {
    const int port =
        start("[room]\nurl=" + simulated(46) + "\nuid=u\n", {"--min-interval", "0.25"});
    ASSERT_NE(port, 0);
    std::atomic<bool> stopping = false;
    std::atomic<int> shortdown = 0;
    std::vector<std::thread> hurried;
    for (int i = 0; i < 2; ++i)
        hurried.emplace_back([&, i] {
            while (!stopping) {
                const auto got = rawget(address(10, i + 1), port, "/probe?device=room",
                                        "X-Prometheus-Scrape-Timeout-Seconds: 0.6\r\n", 5s);
                if (got && got->body.find("tq7v_up{device=\"room\"} 0") != std::string::npos)
                    ++shortdown;
            }
        });
    int up = 0;
    for (int i = 0; i < 4; ++i) {
        // Each real scrape comes after short ones have failed anew.
        const int before = shortdown;
        const auto until = TClock::now() + 5s;
        while (shortdown < before + 2 && TClock::now() < until)
            std::this_thread::yield();
        const auto got = rawget(address(10, 9), port, "/probe?device=room",
                                "X-Prometheus-Scrape-Timeout-Seconds: 10.5\r\n", 15s);
        up += got && got->body.find("tq7v_up{device=\"room\"} 1") != std::string::npos;
    }
    stopping = true;
    for (std::thread &client : hurried)
        client.join();
    EXPECT_EQ(up, 4);
    EXPECT_GT(shortdown, 0) << "the short scrapes themselves do time out";
}

// 40 devices whose replies never end: each read gives up at the reply
// budget, so the exporter's memory stays small (with the window's 16 MiB
// guard it reached 614 MB), and every scrape is answered.
TEST_F(Bounds, EndlessRepliesCostLittle) {
    TRawDevice endless(true);
    std::string devices;
    for (int i = 0; i < 40; ++i)
        devices += "[e" + std::to_string(i) + "]\nurl=" + endless.url() + "\nuid=u\n";
    const int port = start(devices, {"--min-interval", "0.01"});
    ASSERT_NE(port, 0);
    for (int i = 0; i < 5; ++i) {
        const auto scrape = rawget(address(12, 1), port, "/metrics", "", 2 * prompt);
        ASSERT_TRUE(scrape);
        EXPECT_EQ(scrape->status, 200);
        EXPECT_NE(scrape->body.find("tq7v_up{device=\"e39\"} 0"), std::string::npos);
        EXPECT_EQ(scrape->body.find("tq7v_up{device=\"e0\"} 1"), std::string::npos);
    }
    if (measured) {
        EXPECT_LT(statusfield(running->processid(), "VmHWM"), 64 * 1024) << "KiB at the peak";
    }
}

// However many scrapes come, a device is read at most once per interval.
TEST_F(Bounds, ManyScrapesReadADeviceOncePerInterval) {
    TRawDevice device;
    const int port = start("[room]\nurl=" + device.url() + "\nuid=u\n");
    ASSERT_NE(port, 0);
    const auto begun = TClock::now();
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&, i] {
            for (int n = 0; n < 250; ++n)
                answered += rawget(address(11, i + 1), port, "/metrics", "", 5s).has_value();
        });
    for (std::thread &client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(TClock::now() - begun).count();
    EXPECT_EQ(answered, 3000);
    // Five requests a read; a read starts a second or more after the last one's end.
    EXPECT_LE(device.connections(), 5 * (static_cast<int>(seconds) + 1)) << seconds << " s";
    EXPECT_GE(device.connections(), 5);
}

// The status page's rooms, asked for by ten pollers at once, share the
// scrapes' reads: each of forty rooms is read at most once per interval,
// as the simulator counts its requests.
TEST_F(Bounds, PagePollersShareTheReads) {
    simulators.push_back(std::make_unique<TBackgroundProcess>(
        simulator,
        std::vector<std::string>{simulator, "--port", "0", "--uid", "u", "--count", "40"}));
    const auto urls = servedurls(*simulators.back(), 40);
    ASSERT_EQ(urls.size(), 40u);
    std::string devices;
    for (std::size_t i = 0; i < urls.size(); ++i)
        devices += "[room-" + std::to_string(i) + "]\nurl=" + urls[i] + "\nuid=u\n";
    const int port = start(devices);
    ASSERT_NE(port, 0);
    const int simport = std::stoi(urls[0].substr(urls[0].rfind(':') + 1));
    const auto served = [simport] {
        const auto answer = rawget("127.0.0.1", simport, "/served");
        return answer && answer->status == 200 ? std::stol(answer->body) : -1;
    };
    const long before = served();
    const auto begun = TClock::now();
    std::atomic<int> whole = 0;
    std::vector<std::thread> pollers;
    for (int i = 0; i < 10; ++i)
        pollers.emplace_back([&, i] {
            for (int n = 0; n < 30; ++n) {
                const auto answer = rawget(address(13, i + 1), port, "/rooms.json", "", 30s);
                whole += answer && answer->status == 200 &&
                         answer->body.find("\"device\":\"room-39\",\"ok\":true") !=
                             std::string::npos;
            }
        });
    for (std::thread &poller : pollers)
        poller.join();
    const double seconds = std::chrono::duration<double>(TClock::now() - begun).count();
    EXPECT_EQ(whole, 300);
    // Five requests a read; a read starts a second or more after the last one's end.
    ASSERT_GE(before, 0);
    EXPECT_LE(served() - before, 5 * 40 * (static_cast<long>(seconds) + 1)) << seconds << " s";
    EXPECT_GE(served() - before, 5 * 40);
}

// A second exporter or simulator on a taken port does not start beside the
// first one; the run script's check for a leftover simulator rests on this.
TEST_F(Bounds, NobodySharesAPort) {
    const int port = start("[room]\nurl=http://127.0.0.1:1\nuid=u\n");
    ASSERT_NE(port, 0);
    const auto file = (home.path() / "devices.ini").string();
    const auto second = runprocess(
        exporter, {exporter, "--devices", file, "--listen", "127.0.0.1:" + std::to_string(port)},
        {});
    EXPECT_EQ(second.exitstatus, 3);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port) +
                              ": Address already in use"),
              std::string::npos)
        << second.err;

    const std::string url = simulated();
    const std::string taken = url.substr(url.rfind(':') + 1);
    const auto leftover = runprocess(simulator, {simulator, "--port", taken}, {}, 5s);
    EXPECT_TRUE(leftover.finished);
    EXPECT_NE(leftover.exitstatus, 0);
    EXPECT_NE(leftover.err.find("Address already in use"), std::string::npos) << leftover.err;
}

// ":PORT" listens on IPv6 and IPv4 together.
TEST_F(Bounds, EveryAddressIsBothFamilies) {
    const auto file = (home.path() / "devices.ini").string();
    std::ofstream(file) << "[room]\nurl=http://127.0.0.1:1\nuid=u\n";
    chmod(file.c_str(), 0600);
    // Port 0: a free one, which the start line names.
    TBackgroundProcess both(exporter, {exporter, "--devices", file, "--listen", ":0"}, true);
    std::smatch found;
    const std::string line = both.readline();
    ASSERT_TRUE(std::regex_search(line, found, std::regex(R"(on \[::\]:([0-9]+) for)"))) << line;
    const int port = std::stoi(found[1]);
    for (const std::string target : {"127.0.0.1", "::1"}) {
        const auto health = rawget("127.0.0.1", port, "/-/healthy", "", 5s, target);
        ASSERT_TRUE(health) << target;
        EXPECT_EQ(health->status, 200) << target;
    }
}

} // namespace
