/*
 * Runs a test's body in a forked child that sees its own resolver files, and answers the DNS
 * queries made there. The child binds UDP port 53 on a loopback address, mounts temporary files
 * over the system's, and hands the socket to the body, whose text returns to the parent through a
 * pipe. A TNameServer can serve that socket from its own thread. Its switches are atomics, so the
 * body can flip them while queries arrive.
 */
#include "tests/support/resolvernamespace.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Puts the text of a temporary file over the path, for this namespace only.
bool cover(const char *path, const std::string &text) {
    char name[] = "/tmp/coverXXXXXX";
    const int file = mkstemp(name);
    if (file < 0)
        return false;
    close(file);
    std::ofstream(name) << text;
    // The bind mount keeps the file itself alive, so its name in /tmp can go right after.
    const bool mounted = mount(name, path, nullptr, MS_BIND, nullptr) == 0;
    unlink(name);
    return mounted;
}

} // namespace

std::optional<std::string> inresolvernamespace(const std::string &nsswitch,
                                               const std::function<std::string(int dns)> &body,
                                               const std::string &hosts) {
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(report[0]);
        // Ends the child as well as reporting, so a failed setup never goes on to the body. _exit
        // skips the exit handlers and static destructors copied from the parent.
        auto say = [&](const std::string &text) {
            [[maybe_unused]] const ssize_t written = write(report[1], text.data(), text.size());
            _exit(0);
        };
        // Tests side by side each take a loopback address of their own.
        const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::string server;
        for (int last = 77; last < 250 && server.empty(); ++last) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            const std::string candidate = "127.0.0." + std::to_string(last);
            inet_pton(AF_INET, candidate.c_str(), &address.sin_addr);
            if (bind(dns, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                server = candidate;
        }
        // The order matters: the namespace is split off first, then its mounts are made private,
        // since on a shared tree the covers would spread back to the system. A failure of any step
        // is reported as the single byte 1, which the parent turns into nullopt.
        if (server.empty() || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !cover("/etc/resolv.conf",
                   "nameserver " + server + "\noptions timeout:30 attempts:2\n") ||
            (!nsswitch.empty() && !cover("/etc/nsswitch.conf", nsswitch)) ||
            (!hosts.empty() && !cover("/etc/hosts", hosts)))
            say("\x01");
        say(body(dns));
    }
    // While the parent held a write end, its read below would never see the end of the pipe.
    close(report[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waiting for the child: a text larger than the pipe's buffer would
    // otherwise block the child in write and the parent in waitpid.
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (text == "\x01")
        return std::nullopt;
    if (!WIFEXITED(status))
        return "the child ended by a signal";
    return text;
}

std::string nameserveraddress(int dns) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(dns, reinterpret_cast<sockaddr *>(&address), &size);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

struct TNameServer::TImpl {
    int socket;
    bool knowsnames;
    std::string zone; // ".dns.test"; empty for every name
    std::atomic<int> count{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> quiet{false}, fail{false}, truncate{false}, mismatch{false};
    std::thread worker;

    void serve() {
        unsigned char query[512];
        while (!stop) {
            pollfd ready{socket, POLLIN, 0};
            // The short timeout bounds how long the destructor waits for the thread to notice
            // stop.
            if (poll(&ready, 1, 20) <= 0)
                continue;
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const ssize_t got = recvfrom(socket, query, sizeof query, 0,
                                         reinterpret_cast<sockaddr *>(&from), &size);
            // The shortest question: 12 bytes of header, one for an empty name, four for type and
            // class.
            if (got < 17)
                continue;
            // Counted before any switch is looked at, so queries left unanswered count too.
            ++count;
            if (quiet)
                continue;
            // The question ends after its name's labels and four bytes.
            std::size_t end = 12;
            std::string name;
            while (end < static_cast<std::size_t>(got) && query[end] != 0) {
                const std::size_t label = query[end];
                // Each label gets a dot in front, so "room0.lookup.test" is kept as
                // ".room0.lookup.test" and a suffix with a leading dot matches whole labels.
                if (end + 1 + label <= static_cast<std::size_t>(got))
                    name.append(".").append(reinterpret_cast<char *>(query) + end + 1, label);
                end += label + 1;
            }
            // Steps over the zero byte that ends the name, then type and class.
            end += 5;
            if (end > static_cast<std::size_t>(got) || name.ends_with(".hang.test"))
                continue;
            const bool known = knowsnames && name.ends_with(zone);
            // Type 1 is an A query. Another type for a known name, such as AAAA, gets no error and
            // no answers, which says the name exists without such an address.
            const bool a =
                known && !fail && !truncate && query[end - 4] == 0 && query[end - 3] == 1;
            std::string reply(reinterpret_cast<char *>(query), end);
            if (mismatch)
                reply[1] = static_cast<char>(reply[1] ^ 0x5a); // the id of no query
            // Marks a reply with recursion desired; 0x83 also sets the truncation bit, which tells
            // a resolver to ask again over TCP.
            reply[2] = static_cast<char>(truncate ? 0x83 : 0x81);
            // SERVFAIL, NXDOMAIN or no error.
            reply[3] = static_cast<char>(fail ? 0x82 : known ? 0x80 : 0x83);
            reply[6] = 0;
            reply[7] = a ? 1 : 0;
            // The reply stops after the question, so the counts of authority and additional
            // records, such as a query's EDNS record, must be cleared.
            reply[8] = reply[9] = reply[10] = reply[11] = 0;
            // The record points back to the name at offset 12 and gives type A, class IN, 60
            // seconds to live and 127.0.0.1. The length 16 is spelled out because the text holds
            // zero bytes.
            if (a)
                reply += std::string(
                    "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01", 16);
            sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                   size);
        }
    }
};

TNameServer::TNameServer(int socket, bool knowsnames, std::string zone)
    : impl(new TImpl{socket, knowsnames, std::move(zone), {}, {}, {}, {}, {}, {}, {}}) {
    impl->worker = std::thread([this] { impl->serve(); });
}

TNameServer::~TNameServer() {
    // The thread uses impl until it is joined, so the delete comes last. The socket is left open.
    impl->stop = true;
    impl->worker.join();
    delete impl;
}

int TNameServer::queries() const {
    return impl->count;
}

void TNameServer::silent(bool quiet) {
    impl->quiet = quiet;
}

void TNameServer::mismatching(bool mismatch) {
    impl->mismatch = mismatch;
}

void TNameServer::failing(bool fail) {
    impl->fail = fail;
}

void TNameServer::truncating(bool truncate) {
    impl->truncate = truncate;
}

std::string roomsbyname(const std::vector<std::string> &urls) {
    std::string text;
    for (std::size_t i = 0; i < urls.size(); ++i)
        text += "[room-" + std::to_string(i) + "]\nurl=" +
                std::regex_replace(urls[i], std::regex("127\\.0\\.0\\.1"),
                                   "room" + std::to_string(i) + ".lookup.test") +
                "\nuid=u\n";
    return text;
}
