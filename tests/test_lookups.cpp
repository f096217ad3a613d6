// A read looks a name up as the system does: where getaddrinfo finds the
// name, the read reaches the address getaddrinfo gives first; where it
// fails, the read fails for the name, in about the time the system takes,
// asking the name server no more often. Each row runs in a mount namespace
// of its own (its hosts, resolv.conf and nsswitch.conf) with a name server
// of the test's own (or, for some rows, in a network namespace with no
// route beyond loopback),
// through c-ares ("files dns") and through the lookup pool (any other
// source), with a deadline, a cancellation or neither.
#include "device/lookupworkers.h"
#include "device/nameservice.h"
#include "device/readloop.h"
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/resolvernamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
// After netinet/in.h, which it defers to.
#include <linux/ipv6.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

enum class TServer { answers, nxdomain, servfail, truncates, silent };
// The network of a row: the machine's, one with no route beyond loopback,
// or that with a link-local address on the loopback interface.
enum class TNetwork { shared, none, linklocal };

struct TRow {
    const char *name;
    std::string host; // as the URL has it
    TServer server;
    std::string options = ""; // more options for resolv.conf
    int nameservers = 1;      // how often resolv.conf names the test's server
    std::vector<std::string> devices = {"127.0.0.1", "::1"}; // on one port
    TNetwork network = TNetwork::shared;
    // Whether the read may ask no more often than getaddrinfo did; not for
    // a truncated answer, where glibc's own count depends on whether its
    // second query leaves before the first answer comes.
    bool counted = true;
};

const std::string hosts = "127.0.0.1 device.hosts.test alias.hosts.test\n::1 device.hosts.test\n"
                          "127.0.0.3 many.hosts.test\n127.0.0.2 many.hosts.test\n";

const TRow rows[] = {
    {"numeric IPv4", "127.0.0.1", TServer::silent},
    {"numeric IPv4, short form", "127.1", TServer::silent},
    {"numeric IPv6", "[::1]", TServer::silent},
    {"IPv6 with a zone",
     "[fe80::1%25lo]",
     TServer::silent,
     "",
     1,
     {"fe80::1%lo"},
     TNetwork::linklocal},
    {"IPv6 with a zone where none belongs", "[::1%25lo]", TServer::silent},
    {"/etc/hosts name", "device.hosts.test", TServer::silent},
    {"/etc/hosts alias", "alias.hosts.test", TServer::silent},
    {"/etc/hosts, several addresses",
     "many.hosts.test",
     TServer::silent,
     "",
     1,
     {"127.0.0.2", "127.0.0.3"}},
    {"localhost, not in /etc/hosts", "localhost", TServer::answers},
    {"DNS name", "device.dns.test", TServer::answers},
    {"DNS name with a trailing dot", "device.dns.test.", TServer::answers},
    {"DNS name through search", "device", TServer::answers},
    {"DNS name through search before it, by ndots", "device.sub", TServer::answers, " ndots:2"},
    {"DNS name, name servers in rotation", "device.dns.test", TServer::answers, " rotate", 2},
    {"NXDOMAIN", "device.dns.test", TServer::nxdomain},
    {"SERVFAIL", "device.dns.test", TServer::servfail},
    {"truncated answer, no TCP",
     "device.dns.test",
     TServer::truncates,
     "",
     1,
     {"127.0.0.1", "::1"},
     TNetwork::shared,
     false},
    {"silent resolver", "device.dns.test", TServer::silent},
    {"silent resolvers in rotation", "device.dns.test", TServer::silent, " rotate", 2},
    {"no route to the name server",
     "device.dns.test",
     TServer::silent,
     "",
     1,
     {"127.0.0.1", "::1"},
     TNetwork::none},
};

// A network namespace for this thread and those it starts, with only its
// loopback interface up (and, if asked, fe80::1 on it): no route leads
// anywhere else.
bool ownnetwork(TNetwork network) {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    if (!up || network != TNetwork::linklocal)
        return up;
    const int fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in6_ifreq linklocal{};
    inet_pton(AF_INET6, "fe80::1", &linklocal.ifr6_addr);
    linklocal.ifr6_prefixlen = 64;
    linklocal.ifr6_ifindex = static_cast<int>(if_nametoindex("lo"));
    up = ioctl(fd6, SIOCSIFADDR, &linklocal) == 0;
    close(fd6);
    return up;
}

// resolv.conf's bound on a lookup, and what c-ares may take beyond it: its
// second attempt waits twice as long.
constexpr int timeout = 1, attempts = 2;

struct TSystem {
    std::string first; // the address to try first; empty when not found
    int queries = 0;
};

// The text of an address as getnameinfo gives it, with its zone.
std::string addresstext(const sockaddr *address, socklen_t size) {
    char text[NI_MAXHOST] = {};
    getnameinfo(address, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    return text;
}

// What getaddrinfo makes of the host: its first address, and the queries it
// sent. A zone stands in a URL as "%25" and the zone.
TSystem system(TNameServer &server, std::string host) {
    if (host.starts_with('['))
        host = host.substr(1, host.size() - 2);
    if (const auto zone = host.find("%25"); zone != std::string::npos)
        host.erase(zone + 1, 2);
    const int before = server.queries();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string first;
    if (getaddrinfo(host.c_str(), "80", &hints, &found) == 0) {
        first = addresstext(found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
    }
    return {first, server.queries() - before};
}

// The rows that went otherwise than getaddrinfo, each with what happened.
std::string runrow(const TRow &row, int dns) {
    TNameServer server(dns, row.server != TServer::nxdomain, ".dns.test");
    server.failing(row.server == TServer::servfail);
    server.truncating(row.server == TServer::truncates);
    server.silent(row.server == TServer::silent);
    std::string nameserver = nameserveraddress(dns);
    if (row.network != TNetwork::shared) {
        if (!ownnetwork(row.network))
            return std::string(row.name) + ": no network namespace\n";
        if (row.network == TNetwork::none)
            nameserver = "192.0.2.1"; // a documentation address
    }
    {
        std::ofstream conf("/etc/resolv.conf");
        for (int i = 0; i < row.nameservers; ++i)
            conf << "nameserver " << nameserver << "\n";
        conf << "search dns.test\noptions timeout:" << timeout << " attempts:" << attempts
             << row.options << "\n";
    }
    const TSystem expected = system(server, row.host);
    // Each device says where it was reached.
    std::vector<std::unique_ptr<TLoopbackDevice>> devices;
    int port = 0;
    for (const std::string &address : row.devices) {
        devices.push_back(std::make_unique<TLoopbackDevice>(
            std::vector{replywith("HTTP/1.0 200 OK\r\n\r\nat " + address)}, address,
            std::function<void()>{}, port));
        port = devices.back()->port();
    }
    const std::string url = "http://" + row.host + ":" + std::to_string(port) + "/";
    const auto most = seconds(timeout * attempts * row.nameservers * 2) + prompt;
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
        if (read && expected.first.empty())
            wrong += " read, where getaddrinfo fails;";
        if (!read && !expected.first.empty())
            wrong += " not read;";
        // Appended piece by piece: GCC 12 takes a short literal plus a
        // temporary string for an overlapping copy (-Wrestrict) in Release.
        if (read && *result.bodies[0] != "at " + expected.first)
            wrong.append(" reached ")
                .append(*result.bodies[0])
                .append(", getaddrinfo gives ")
                .append(expected.first)
                .append(" first;");
        if (!read && !forname)
            wrong += " failed for another reason than the name;";
        // The lookup's time is the read's wait for it: none for a number.
        const bool numeric =
            std::isdigit(static_cast<unsigned char>(row.host[0])) || row.host.starts_with('[');
        if (numeric ? result.lookupseconds != 0
                    : result.lookupseconds <= 0 ||
                          result.lookupseconds > duration<double>(took).count())
            wrong.append(" waited ")
                .append(std::to_string(result.lookupseconds))
                .append(" s for the lookup;");
        if (took > most)
            wrong.append(" took ")
                .append(std::to_string(duration_cast<milliseconds>(took).count()))
                .append(" ms;");
        if (row.counted && asked > expected.queries)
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

// A path of lookup (the nsswitch.conf that chooses it) and a row.
class Lookups : public testing::TestWithParam<std::tuple<const char *, std::size_t>> {};

TEST_P(Lookups, AsTheSystemLooksUp) {
    const auto [nsswitch, index] = GetParam();
    const TRow &row = rows[index];
    const auto outcome = inresolvernamespace(
        nsswitch, [&row](int dns) { return runrow(row, dns); }, hosts);
    // As root, as in CI, a namespace can always be made: no skip hides the
    // rows there.
    if (!outcome && geteuid() == 0)
        FAIL() << "no mount namespace, though running as root";
    if (!outcome)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*outcome, "");
}

// "CAres_SilentResolver" for the c-ares path and the row "silent resolver".
std::string testname(const testing::TestParamInfo<Lookups::ParamType> &info) {
    std::string name =
        std::get<0>(info.param) == std::string("hosts: files dns\n") ? "CAres_" : "LookupPool_";
    bool upper = true;
    for (const char c : std::string(rows[std::get<1>(info.param)].name)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Lookups,
                         testing::Combine(testing::Values("hosts: files dns\n",
                                                          "hosts: files myhostname dns\n"),
                                          testing::Range(std::size_t{0}, std::size(rows))),
                         testname);

} // namespace

namespace {

// A read's end, and when.
struct TEnded {
    bool read = false;
    TRequestEnd end;
    steady_clock::duration took{};
};

// No name waits behind another: while many names hang at a silent name
// server (each for minutes: timeout:30, two tries, two names through
// search), a name
// of the hosts file and a DNS name the server answers are read at once;
// past the bound on lookups at once, the hosts file's name still is, and a
// further DNS name fails for the name at its deadline, as too many names
// are being looked up. The hanging reads are then called off.
std::string crowdrow(int dns, int hanging, bool pastbound) {
    TNameServer server(dns, true, ".dns.test");
    {
        std::ofstream conf("/etc/resolv.conf");
        conf << "nameserver " << nameserveraddress(dns)
             << "\nsearch dns.test\noptions timeout:30 attempts:2\n";
    }
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n\r\nread")}, "127.0.0.1");
    const std::string port = ":" + std::to_string(device.port()) + "/";
    TReadLoop loop;
    TCancel hangers;
    for (int i = 0; i < hanging; ++i) {
        TReadLimits limits(120000);
        limits.cancel = &hangers;
        loop.fetch({"http://room" + std::to_string(i) + ".hang.test" + port}, limits,
                   [](TFetchResult) {});
    }
    const auto start = steady_clock::now();
    std::map<std::string, TEnded> ended;
    const auto read = [&](const std::string &host, seconds deadline) {
        TReadLimits limits(60000);
        limits.deadline = start + deadline;
        loop.fetch({"http://" + host + port}, limits, [&, host](TFetchResult result) {
            ended[host] = {result.bodies[0].has_value(), result.ends[0],
                           steady_clock::now() - start};
            if (ended.size() == 2)
                hangers.request();
        });
    };
    read("device.hosts.test", seconds(60));
    read("device.dns.test", seconds(pastbound ? 3 : 60));
    std::thread watchdog([&] {
        // Should a read hang, everything is called off after 90 s.
        while (!hangers.requested() && steady_clock::now() < start + seconds(90))
            std::this_thread::sleep_for(milliseconds(20));
        hangers.request();
    });
    loop.runall();
    watchdog.join();
    std::string wrong;
    const auto late = [](const TEnded &one) { return one.took > seconds(20); };
    const TEnded &files = ended["device.hosts.test"], &dnsname = ended["device.dns.test"];
    if (!files.read || late(files))
        wrong += "the hosts file's name was not read at once; ";
    if (!pastbound && (!dnsname.read || late(dnsname)))
        wrong += "the DNS name was not read at once; ";
    if (pastbound && (dnsname.read || dnsname.end.failure != TRequestFailure::name ||
                      dnsname.end.namefailure != TNameFailure::busy || late(dnsname)))
        wrong += "the DNS name past the bound did not fail at its deadline as too many; ";
    return wrong;
}

class Crowd : public testing::TestWithParam<const char *> {};

TEST_P(Crowd, NoNameWaitsBehindAnother) {
    const bool pool = GetParam() != std::string("hosts: files dns\n");
    // Past the bound only where lookups take threads; c-ares asks every
    // name from the loop.
    for (const auto &[hanging, pastbound] :
         {std::pair{20, false}, std::pair{lookupworkers + 8, pool}}) {
        SCOPED_TRACE(hanging);
        const auto outcome = inresolvernamespace(
            GetParam(), [&](int dns) { return crowdrow(dns, hanging, pastbound); }, hosts);
        if (!outcome && geteuid() == 0)
            FAIL() << "no mount namespace, though running as root";
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crowd,
                         testing::Values("hosts: files dns\n", "hosts: files myhostname dns\n"),
                         [](const auto &info) {
                             return info.index == 0 ? std::string("CAres") : "LookupWorkers";
                         });

} // namespace

namespace {

// Which names the hosts file answers before any source that can hang, and
// whether the loop may ask the name servers itself, by nsswitch.conf.
TEST(NameService, TheHostsFileFirstAndOnlyFilesAndDns) {
    const std::string hostsfile = "127.0.0.1 Room.Hosts.Test alias  # a comment\n"
                                  "# 127.0.0.9 commented.test\n"
                                  "fe80::1%lo linklocal.test\n"
                                  "not-an-address wrong.test\n"
                                  "::1\tsix.test\n";
    const std::set<std::string> all{"room.hosts.test", "alias", "linklocal.test", "six.test"};
    const struct {
        const char *nsswitch;
        bool filesfirst, onlyfilesanddns;
    } cases[] = {
        {"hosts: files dns\n", true, true},
        {"hosts:          files mdns4_minimal [NOTFOUND=return] dns\n", true, false},
        {"hosts: files [NOTFOUND=return] dns # local\n", true, true},
        {"hosts: dns files\n", false, true},
        {"hosts: mdns4_minimal files dns\n", false, false},
        {"passwd: files\n", false, true}, // no hosts: line: dns, then files
        {"#hosts: files\nhosts: resolve files\n", false, false},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(filesnames(row.nsswitch, hostsfile),
                  row.filesfirst ? all : std::set<std::string>{})
            << row.nsswitch;
        EXPECT_EQ(onlyfilesanddns(row.nsswitch), row.onlyfilesanddns) << row.nsswitch;
    }
}

} // namespace
