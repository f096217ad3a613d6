/*
 * Plays scripted replies to a test over a real socket and hands out ports that refuse connections.
 * A single worker thread accepts a connection, records its request, runs the hook, sends the
 * script's pieces and counts the answer before it accepts the next. The recorded requests and the
 * count are shared with the test's thread under one mutex. A byte written to a pipe ends the
 * worker, also in the middle of a script's pause.
 */
#include "tests/support/loopbackdevice.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Listens on the numeric address (an IPv6 one may carry its zone) and the
// port, any free one for 0, which becomes the port taken.
int listenon(const std::string &host, int &port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only: a host name fails here at once instead of starting a lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        throw std::runtime_error("not an address: " + host);
    // The address is copied because the list is freed before bind needs it. getsockname later
    // overwrites the copy with the port really taken.
    sockaddr_storage storage{};
    socklen_t size = found->ai_addrlen;
    std::memcpy(&storage, found->ai_addr, size);
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    freeaddrinfo(found);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0)
        throw std::runtime_error("cannot listen on " + host);
    port = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(storage).sin6_port
                                               : reinterpret_cast<sockaddr_in &>(storage).sin_port);
    return fd;
}

// Reads until the empty line that ends a request header, the close, or 5 s.
std::string readrequest(int fd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline covers the whole request, so poll gets just the time left and a client that
    // trickles bytes cannot extend it. What came until then is returned, complete or not.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiter{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

} // namespace

std::string statusreply(int lines) {
    std::string body;
    for (int i = 0; i < lines; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<TReplyScript> goodreplies(const std::string &title) {
    // No Content-Length is sent, so the body ends where the connection closes, which is
    // replywith's default end.
    auto reply = [](const std::string &body) {
        return replywith("HTTP/1.0 200 OK\r\n\r\n" + body);
    };
    return {reply("<b>Online</b>\nok\n"), reply("a\nb\nc\n" + title + "\n"),
            reply(std::string(12, '\n')),
            reply("Running\nfine\n23.4\n56.2\nH\n1\n0\n0\n0\n1\n0\n0\n0\n0\n1\n0\n0\n1\n1\n0\n"),
            reply("off\non\nOff\nneutral\n")};
}

TReplyScript dripping(int seconds) {
    TReplyScript script;
    script.pieces.push_back("HTTP/1.0 200 OK\r\n\r\n");
    // The header piece counts towards the new size, hence the 1: dripping(3) has the header and
    // three pieces "x", each sent after a pause of 1000 ms.
    script.pieces.resize(static_cast<std::size_t>(seconds) + 1, "x");
    script.gapms = 1000;
    return script;
}

TReplyScript replywith(std::string bytes, TReplyScript::TEnd end) {
    TReplyScript script;
    script.pieces.push_back(std::move(bytes));
    script.end = end;
    return script;
}

TLoopbackDevice::TLoopbackDevice(std::vector<TReplyScript> scripts, std::string host,
                                 std::function<void()> onrequest, int port)
    : scripts(std::move(scripts)), host(std::move(host)), onrequest(std::move(onrequest)),
      portnumber(port) {
    // The parameter host has been moved from, so the member must be named. portnumber goes in as
    // the port wished for and comes back as the one taken.
    listenfd = listenon(this->host, portnumber);
    if (pipe2(stoppipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    // Started last, since serve() uses the listener and the pipe from its first step.
    worker = std::thread([this] { serve(); });
}

TLoopbackDevice::~TLoopbackDevice() {
    // Nothing reads this byte, so the pipe stays readable: it cuts short a pause() in answer() and
    // is still there when serve() polls next.
    const char stop = 's';
    (void)!write(stoppipe[1], &stop, 1);
    // The worker fills held without the lock, so it must have ended before the list is walked and
    // the descriptors are closed.
    worker.join();
    for (int fd : held)
        close(fd);
    close(listenfd);
    close(stoppipe[0]);
    close(stoppipe[1]);
}

std::string TLoopbackDevice::url() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(portnumber);
}

std::vector<std::string> TLoopbackDevice::requests() const {
    std::lock_guard guard(lock);
    return recorded;
}

bool TLoopbackDevice::waitanswered(std::size_t n, std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock);
    // The count is tested before any wait, so answers given before the call are included.
    return answeredchanged.wait_for(guard, deadline, [&] { return answered >= n; });
}

bool TLoopbackDevice::pause(int ms) {
    pollfd waiter{stoppipe[0], POLLIN, 0};
    // poll returns 0 just when the time ran out; a stop byte or an error gives false.
    return poll(&waiter, 1, ms) == 0;
}

void TLoopbackDevice::serve() {
    for (;;) {
        pollfd waiters[2] = {{listenfd, POLLIN, 0}, {stoppipe[0], POLLIN, 0}};
        // The pipe is looked at before the listener, so a stop wins over a connection that is
        // already waiting.
        if (poll(waiters, 2, -1) < 0 || waiters[1].revents)
            return;
        const int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t index = 0;
        {
            std::lock_guard guard(lock);
            // The slot is taken at the accept, so requests() has an entry for a connection before
            // its request is read. It stays empty when the script does not read.
            index = recorded.size();
            recorded.emplace_back();
        }
        // With two scripts, connections 0, 1, 2 and 3 follow scripts 0, 1, 1 and 1. The list needs
        // at least one script.
        const TReplyScript &script = scripts[std::min(index, scripts.size() - 1)];
        if (script.readrequest) {
            std::string request = readrequest(fd);
            std::lock_guard guard(lock);
            recorded[index] = std::move(request);
        }
        // No lock is held here, so the hook may call requests().
        if (onrequest)
            onrequest();
        answer(fd, script);
        {
            std::lock_guard guard(lock);
            ++answered;
        }
        answeredchanged.notify_all();
    }
}

void TLoopbackDevice::answer(int fd, const TReplyScript &script) {
    for (std::size_t i = 0; i < script.pieces.size(); ++i) {
        if (i > 0 && script.gapms > 0 && !pause(script.gapms))
            break;
        const std::string &piece = script.pieces[i];
        // Without MSG_NOSIGNAL a client that has gone would end the whole test process by SIGPIPE.
        // After a failed send the script's end still applies.
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    switch (script.end) {
    case TReplyScript::TEnd::hold:
        held.push_back(fd);
        return;
    case TReplyScript::TEnd::reset: {
        // Lingering for zero seconds makes close() send a reset instead of an orderly end.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
    }
    case TReplyScript::TEnd::close:
        break;
    }
    close(fd);
}

int closedport() {
    return closedports(1)[0];
}

TRefusedPort::TRefusedPort() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // number stays 0 when no port could be bound.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        number = ntohs(address.sin_port);
}

TRefusedPort::~TRefusedPort() {
    close(fd);
}

// Ports a test hands to a program to listen on come from below the
// kernel's ephemeral range, from which every outgoing connection (and every
// listen on port 0) takes its local port: under load another test's
// connection could hold one of those by the time the program binds it.
std::vector<int> closedports(std::size_t count) {
    int ephemeral = 32768;
    // 32768 stays when the file cannot be opened. Just the first number, the lower end of the
    // range, is read.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
    std::random_device seed;
    std::mt19937 random(seed());
    // A lower end of 32768 gives ports 16384 to 32767. The floor of 1024 keeps out the privileged
    // ports.
    std::uniform_int_distribution<int> below(std::max(1024, ephemeral / 2), ephemeral - 1);
    std::vector<int> ports, fds;
    while (ports.size() < count) {
        int port = below(random);
        try {
            fds.push_back(listenon("127.0.0.1", port));
            ports.push_back(port);
        } catch (const std::runtime_error &) {
            // taken; another
        }
    }
    // Closed after the last port is found: while they are open, drawing the same number again
    // fails to bind, so no port comes twice.
    for (const int fd : fds)
        close(fd);
    return ports;
}
