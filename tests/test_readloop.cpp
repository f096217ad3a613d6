// The read loop: what a read costs in threads and lookups, and where it
// stops.
#include "device/devicelink.h"
#include "device/nameservice.h"
#include "device/readengine.h"
#include "device/readloop.h"
#include "tests/support/bounds.h"
#include "tests/support/fullqueue.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/resolvernamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <thread>

namespace {

using namespace std::chrono;

int threadsnow() {
    const std::filesystem::path tasks = "/proc/self/task";
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(tasks),
                                          std::filesystem::directory_iterator()));
}

// The most threads the process had while the device read a request.
struct TThreadWatch {
    std::atomic<int> most{0};
    std::function<void()> sampler() {
        return [this] { most = std::max(most.load(), threadsnow()); };
    }
};

TEST(ReadLoop, APastDeadlineMakesNoFurtherConnectionAndStartsNoThread) {
    TThreadWatch watch;
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)},
                           "127.0.0.1", watch.sampler());
    const int before = threadsnow(); // the device's own thread included
    TReadLimits limits(60000);
    limits.deadline = steady_clock::now() + milliseconds(200);
    TReplies replies;
    EXPECT_EQ(getdatafromdevice(device.url(), "u", replies, limits), 1);
    EXPECT_LT(steady_clock::now(), *limits.deadline + prompt);
    EXPECT_EQ(device.requests().size(), 1u) << "the four requests after the deadline are not made";
    EXPECT_EQ(watch.most, before);
}

TEST(ReadLoop, NoThreadForANumericHostNorAnUnboundedRead) {
    const struct {
        const char *name;
        std::string host, urlhost;
        bool deadline;
    } cases[] = {
        {"IPv4 with a deadline", "127.0.0.1", "127.0.0.1", true},
        {"IPv6 with a deadline", "::1", "[::1]", true},
        {"a name without a deadline", "127.0.0.1", "localhost", false},
    };
    for (const auto &c : cases) {
        // The thread of the case before's device may still be listed for a
        // moment after it was joined.
        const auto until = steady_clock::now() + prompt;
        while (threadsnow() > 1 && steady_clock::now() < until)
            std::this_thread::yield();
        TThreadWatch watch;
        TLoopbackDevice device({replywith(statusreply(20))}, c.host, watch.sampler());
        const int before = threadsnow();
        TReadLimits limits(5000);
        if (c.deadline)
            limits.deadline = steady_clock::now() + seconds(5);
        TReplies replies;
        const std::string url = "http://" + c.urlhost + ":" + std::to_string(device.port());
        EXPECT_EQ(getdatafromdevice(url, "u", replies, limits), 0) << c.name;
        EXPECT_EQ(device.requests().size(), 5u) << c.name;
        EXPECT_EQ(watch.most, before) << c.name;
    }
}

// With a name server of our own: the five requests of a read share one
// lookup (an A and an AAAA query), with a deadline or without, and so do
// reads of one host at once; through c-ares and through the lookup pool.
TEST(ReadLoop, OneLookupPerReadAndHost) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(nsswitch, [](int dns) -> std::string {
            TNameServer server(dns);
            TLoopbackDevice device({replywith(statusreply(20))});
            const std::string url = "http://device.lookup.test:" + std::to_string(device.port());
            TReadLimits limits(5000);
            limits.deadline = steady_clock::now() + seconds(5);
            TReplies replies;
            if (getdatafromdevice(url, "u", replies, limits) != 0)
                return "the read failed";
            const int one = server.queries();
            if (device.requests().size() != 5 || one < 1 || one > 2)
                return "one read: " + std::to_string(device.requests().size()) + " requests, " +
                       std::to_string(one) + " queries";
            if (getdatafromdevice(url, "u", replies, TReadLimits(5000)) != 0 ||
                server.queries() != 2 * one)
                return "a read without a deadline: " + std::to_string(server.queries() - one) +
                       " queries";
            TReadLoop loop;
            int done = 0;
            for (int i = 0; i < 2; ++i)
                loop.fetch(readaddresses(url, "u"), limits, [&](TFetchResult fetched) {
                    done += storereplies(std::move(fetched), replies) ? 1 : 0;
                });
            loop.runall();
            if (done != 2 || server.queries() != 3 * one)
                return "two reads at once: " + std::to_string(done) + " read, " +
                       std::to_string(server.queries() - 2 * one) + " more queries";
            return "";
        });
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

// A name of /etc/hosts is answered inside the call that asks for it (by
// c-ares itself, or at once by the lookup pool): the read goes on at once,
// bounded by a deadline, by a cancellation or by neither, and asks the name
// server nothing.
TEST(ReadLoop, ANameOfTheHostsFileReadsAtOnce) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(
            nsswitch,
            [](int dns) -> std::string {
                TNameServer server(dns);
                TLoopbackDevice device({replywith(statusreply(20))});
                const std::string url = "http://device.hosts.test:" + std::to_string(device.port());
                // Should a read hang, the cancellation ends it after 30 s as
                // the deadline does.
                TCancel cancel;
                std::atomic<bool> finished = false;
                std::thread watchdog([&] {
                    const auto until = steady_clock::now() + seconds(30);
                    while (!finished && steady_clock::now() < until)
                        std::this_thread::sleep_for(milliseconds(20));
                    cancel.request();
                });
                const struct {
                    const char *name;
                    bool deadline, cancel;
                } limits[] = {{"neither", false, false},
                              {"a deadline", true, false},
                              {"a cancellation", false, true},
                              {"both", true, true}};
                std::string failed;
                for (const auto &l : limits) {
                    TReadLimits read(30000);
                    const auto start = steady_clock::now();
                    if (l.deadline)
                        read.deadline = start + seconds(30);
                    if (l.cancel)
                        read.cancel = &cancel;
                    TReplies replies;
                    const int code = getdatafromdevice(url, "u", replies, read);
                    if (code != 0 || steady_clock::now() - start > prompt)
                        failed += std::string(" with ") + l.name + ": code " + std::to_string(code);
                }
                finished = true;
                watchdog.join();
                if (server.queries() != 0)
                    failed += " and " + std::to_string(server.queries()) + " queries";
                return failed;
            },
            "127.0.0.1 device.hosts.test\n");
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

// A lookup given up by every read that waited for it (the name server was
// silent past their deadlines) is not joined by the next read of the host:
// once the server answers again, a long-running loop reads the host at once,
// through c-ares and through the lookup pool.
TEST(ReadLoop, AfterAnOutageTheNextReadAsksAnew) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(nsswitch, [](int dns) -> std::string {
            TNameServer server(dns);
            TLoopbackDevice device({replywith(statusreply(20)), replywith(statusreply(20))});
            const std::string url =
                "http://device.lookup.test:" + std::to_string(device.port()) + "/";
            TReadLoop loop;
            const auto fetched = [&](milliseconds within) {
                TReadLimits limits(5000);
                limits.deadline = steady_clock::now() + within;
                bool ok = false;
                loop.fetch({url}, limits,
                           [&](TFetchResult result) { ok = result.bodies[0].has_value(); });
                loop.runall();
                return ok;
            };
            server.silent(true);
            for (int i = 0; i < 2; ++i)
                if (fetched(milliseconds(300)))
                    return "read while the name server was silent";
            server.silent(false);
            if (!fetched(duration_cast<milliseconds>(prompt)))
                return "not read once the name server answered again";
            return "";
        });
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

TEST(ResolverTimes, AsTheCLibraryReadsThem) {
    const struct {
        const char *conf, *environment;
        TResolverTimes expected;
    } cases[] = {
        {"nameserver 127.0.0.1\n", nullptr, {5, 2}},
        {"options timeout:3 attempts:1\n", nullptr, {3, 1}},
        {"options rotate timeout:1\noptions attempts:4\n", nullptr, {1, 4}},
        {"options\ttimeout:2\n", nullptr, {2, 2}},
        {"options timeout:99 attempts:99\n", nullptr, {30, 5}},
        {"options timeout:7x attempts:\n", nullptr, {7, 0}},
        {"optionstimeout:1\n# options timeout:1\n  options timeout:1\n", nullptr, {5, 2}},
        {"options timeout:3\n", "attempts:1 timeout:9", {9, 1}},
        {"", "", {5, 2}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolvertimes(c.conf, c.environment), c.expected) << c.conf;
}

// With a name server that refuses (nothing listens there), a read fails for
// the name at once, as getaddrinfo does, whatever the attempts.
TEST(ReadLoop, ARefusingNameServerFailsTheNameAtOnce) {
    const auto outcome = inresolvernamespace("hosts: files dns\n", [](int) -> std::string {
        std::string failed;
        for (const char *attempts : {"1", "2"}) {
            std::ofstream("/etc/resolv.conf")
                << "nameserver 127.0.0.1\noptions timeout:30 attempts:" << attempts << "\n";
            TReadLimits limits(60000);
            const auto start = steady_clock::now();
            limits.deadline = start + seconds(60);
            TReplies replies;
            const int code = getdatafromdevice("http://device.refused.test/", "u", replies, limits);
            if (code != 1 || steady_clock::now() - start > prompt)
                failed += std::string(" attempts:") + attempts;
        }
        return failed;
    });
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
}

// A name whose first address drops every connect (a full accept queue drops
// the SYN, as a filtered address does) and whose second is the device: the
// second is tried beside the first after a quarter of a second, and the
// read goes on at once, one connection a request at the device; through
// c-ares and through the lookup pool.
TEST(ReadLoop, ADeadFirstAddressDoesNotCostTheRead) {
    for (const std::string nsswitch : {"hosts: files dns\n", "hosts: files myhostname dns\n"}) {
        const auto outcome = inresolvernamespace(
            nsswitch,
            [](int) -> std::string {
                // The dead address comes first in the hosts file, and
                // getaddrinfo sorts it first too (127.0.0.1 is its own
                // source address).
                // The dead port first: 127.0.0.1 is where other tests listen.
                TFullQueue dead("127.0.0.1");
                TLoopbackDevice device({replywith(statusreply(20))}, "127.0.0.2", {}, dead.port());
                addrinfo hints{};
                hints.ai_socktype = SOCK_STREAM;
                addrinfo *found = nullptr;
                if (getaddrinfo("device.eyeballs.test", "80", &hints, &found) != 0)
                    return "the name does not resolve";
                char first[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr,
                          first, sizeof first);
                freeaddrinfo(found);
                if (std::string(first) != "127.0.0.1")
                    return "getaddrinfo gives " + std::string(first) + " first";
                TReadLimits limits(60000);
                const auto start = steady_clock::now();
                limits.deadline = start + seconds(60);
                TReplies replies;
                const int code = getdatafromdevice("http://device.eyeballs.test:" +
                                                       std::to_string(device.port()),
                                                   "u", replies, limits);
                const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
                if (code != 0 || took > prompt)
                    return "code " + std::to_string(code) + " after " +
                           std::to_string(took.count()) + " ms";
                if (device.requests().size() != 5)
                    return std::to_string(device.requests().size()) + " requests at the device";
                return "";
            },
            "127.0.0.1 device.eyeballs.test\n127.0.0.2 device.eyeballs.test\n");
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "") << nsswitch;
    }
}

// A long-running loop follows a change of resolv.conf: its next lookup
// asks the name server the file names now.
TEST(ReadLoop, FollowsAChangedResolverConfiguration) {
    const auto outcome = inresolvernamespace("hosts: files dns\n", [](int dns) -> std::string {
        TNameServer server(dns);
        const std::string text = nameserveraddress(dns);
        const auto point = [](const std::string &nameserver) {
            std::ofstream("/etc/resolv.conf")
                << "nameserver " << nameserver << "\noptions timeout:1 attempts:2\n";
        };
        TLoopbackDevice device({replywith(statusreply(20))});
        const std::string url = "http://device.lookup.test:" + std::to_string(device.port()) + "/";
        TReadLoop loop;
        const auto fetched = [&] {
            TReadLimits limits(5000);
            limits.deadline = steady_clock::now() + seconds(3);
            bool ok = false;
            loop.fetch({url}, limits,
                       [&](TFetchResult result) { ok = result.bodies[0].has_value(); });
            loop.runall();
            return ok;
        };
        point("127.0.0.1"); // nothing answers there
        if (fetched())
            return "a lookup with no name server succeeded";
        point(text);
        if (!fetched())
            return "the changed resolv.conf was not followed";
        return "";
    });
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
}

// The loops by default: one for each core the process may run on, at most
// four, however many the machine has.
TEST(ReadEngine, DefaultLoopsAreTheCoresGiven) {
    cpu_set_t given;
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &given))
            cores.push_back(cpu);
    for (std::size_t count = 1; count <= std::min<std::size_t>(cores.size(), 5); ++count) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(cores[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(defaultreadloops(), std::min<std::size_t>(count, 4)) << count << " cores";
    }
    sched_setaffinity(0, sizeof given, &given);
}

} // namespace
