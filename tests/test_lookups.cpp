// A read looks a name up as the system does: where getaddrinfo finds the
// name, the read reaches the device; where it fails, the read fails for
// the name, in about the time the system takes, asking the name server no
// more often. Each row runs in a mount namespace of its own (its hosts,
// resolv.conf and nsswitch.conf) with a name server of the test's own (or,
// for one row, in a network namespace with no route to any),
// through c-ares ("files dns") and through the lookup pool (any other
// source), with a deadline, a cancellation or neither.
#include "device/readloop.h"
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/resolvernamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

enum class TServer { answers, nxdomain, servfail, silent, unreachable };

struct TRow {
    const char *name;
    std::string host; // as the URL has it
    TServer server;
};

const TRow rows[] = {
    {"numeric IPv4", "127.0.0.1", TServer::silent},
    {"numeric IPv6", "[::1]", TServer::silent},
    {"/etc/hosts name", "device.hosts.test", TServer::silent},
    {"/etc/hosts alias", "alias.hosts.test", TServer::silent},
    {"DNS name", "device.dns.test", TServer::answers},
    {"DNS name with a trailing dot", "device.dns.test.", TServer::answers},
    {"DNS name through search", "device", TServer::answers},
    {"NXDOMAIN", "device.dns.test", TServer::nxdomain},
    {"SERVFAIL", "device.dns.test", TServer::servfail},
    {"silent resolver", "device.dns.test", TServer::silent},
    {"no route to the name server", "device.dns.test", TServer::unreachable},
};

// A network namespace for this thread and those it starts, with only its
// loopback interface up: no route leads anywhere else.
bool withoutnetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// resolv.conf's bound on a lookup, and what c-ares may take beyond it: its
// second attempt waits twice as long.
constexpr int timeout = 1, attempts = 2;
constexpr auto most = seconds(timeout * attempts * 2) + prompt;

struct TSystem {
    bool found = false;
    int queries = 0;
};

// What getaddrinfo makes of the host: found or not, and the queries it sent.
TSystem system(TNameServer &server, std::string host) {
    if (host.starts_with('['))
        host = host.substr(1, host.size() - 2);
    const int before = server.queries();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const bool ok = getaddrinfo(host.c_str(), "80", &hints, &found) == 0;
    if (ok)
        freeaddrinfo(found);
    return {ok, server.queries() - before};
}

// The rows that went otherwise than getaddrinfo, each with what happened.
std::string runrow(const TRow &row, int dns) {
    TNameServer server(dns);
    server.failing(row.server == TServer::servfail);
    server.silent(row.server == TServer::silent);
    std::string nameserver = nameserveraddress(dns);
    if (row.server == TServer::unreachable) {
        if (!withoutnetwork())
            return std::string(row.name) + ": no network namespace\n";
        nameserver = "192.0.2.1"; // a documentation address
    }
    std::ofstream("/etc/resolv.conf")
        << "nameserver " << nameserver << "\nsearch dns.test\noptions timeout:" << timeout
        << " attempts:" << attempts << "\n";
    const TSystem expected = system(server, row.host);
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n\r\nread\n")},
                           row.host == "[::1]" ? "::1" : "127.0.0.1");
    const std::string url = "http://" + row.host + ":" + std::to_string(device.port()) + "/";
    std::string failed;
    for (const char *limit : {"neither", "a deadline", "a cancellation"}) {
        TReadLimits limits(60000);
        const auto start = steady_clock::now();
        const std::string kind = limit;
        if (kind == "a deadline")
            limits.deadline = start + seconds(60);
        // Should a read hang, the cancellation ends it after 60 s too.
        TCancel cancel;
        std::atomic<bool> finished = false;
        std::thread watchdog([&] {
            while (!finished && steady_clock::now() < start + seconds(60))
                std::this_thread::sleep_for(milliseconds(20));
            cancel.request();
        });
        if (kind == "a cancellation")
            limits.cancel = &cancel;
        const int before = server.queries();
        TFetchResult result;
        TReadLoop loop;
        loop.fetch({url}, limits, [&](TFetchResult fetched) { result = std::move(fetched); });
        loop.runall();
        const auto took = steady_clock::now() - start;
        finished = true;
        watchdog.join();
        const int asked = server.queries() - before;
        const bool read = !result.bodies.empty() && result.bodies[0].has_value();
        const bool forname =
            !result.ends.empty() && result.ends[0].failure == TRequestFailure::name;
        std::string wrong;
        if (read != expected.found)
            wrong += read ? " read, where getaddrinfo fails;" : " not read;";
        if (!read && !forname)
            wrong += " failed for another reason than the name;";
        // Appended piece by piece: GCC 12 takes a short literal plus a
        // temporary string for an overlapping copy (-Wrestrict) in Release.
        if (took > most)
            wrong.append(" took ")
                .append(std::to_string(duration_cast<milliseconds>(took).count()))
                .append(" ms;");
        if (asked > expected.queries)
            wrong.append(" ")
                .append(std::to_string(asked))
                .append(" queries, getaddrinfo ")
                .append(std::to_string(expected.queries))
                .append(";");
        if (!wrong.empty())
            failed += std::string(row.name) + " with " + limit + ":" + wrong + "\n";
    }
    return failed;
}

class Lookups : public testing::TestWithParam<const char *> {};

TEST_P(Lookups, AsTheSystemLooksUp) {
    std::string failed;
    for (const TRow &row : rows) {
        const auto outcome = inresolvernamespace(
            GetParam(), [&row](int dns) { return runrow(row, dns); },
            "127.0.0.1 device.hosts.test alias.hosts.test\n::1 device.hosts.test\n");
        // As root, as in CI, a namespace can always be made: no skip hides
        // the rows there.
        if (!outcome && geteuid() == 0)
            FAIL() << "no mount namespace, though running as root";
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        failed += *outcome;
    }
    EXPECT_EQ(failed, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, Lookups,
                         testing::Values("hosts: files dns\n", "hosts: files myhostname dns\n"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "CAres" : "LookupPool");
                         });

} // namespace
