#include "device/httpclient.h"

#include "common/ascii.h"
#include "common/descriptor.h"
#include "device/base64.h"
#include "device/replyreader.h"

#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for the events for at most timeoutms (no limit when negative); a
// signal does not cut the wait short.
int waitfor(int fd, short events, int timeoutms) {
    using namespace std::chrono;
    pollfd waiter{fd, events, 0};
    const auto deadline = steady_clock::now() + milliseconds(timeoutms);
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        if (timeoutms >= 0 && left <= 0)
            return 0;
        const int ready = poll(&waiter, 1, timeoutms < 0 ? -1 : static_cast<int>(left));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return ready;
    }
}

bool connectto(int fd, const addrinfo &candidate) {
    if (connect(fd, candidate.ai_addr, candidate.ai_addrlen) == 0)
        return true;
    if (errno != EINTR)
        return false;
    // An interrupted connect goes on by itself; wait for its outcome.
    if (waitfor(fd, POLLOUT, -1) <= 0)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Tries every address the name resolves to, in the order given.
int opensocket(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int result = -1;
    for (const addrinfo *candidate = found; candidate && result < 0;
         candidate = candidate->ai_next) {
        const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                              candidate->ai_protocol);
        if (fd < 0)
            continue;
        if (connectto(fd, *candidate))
            result = fd;
        else
            close(fd);
    }
    freeaddrinfo(found);
    return result;
}

bool sendall(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> readreply(int fd, int waitms) {
    TReplyReader reader;
    char buffer[65536];
    while (reader.status() == TReplyStatus::needmore) {
        if (waitfor(fd, POLLIN, waitms) <= 0)
            return std::nullopt;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            reader.finish();
        else
            reader.feed({buffer, static_cast<std::size_t>(got)});
    }
    if (reader.status() != TReplyStatus::complete)
        return std::nullopt;
    return reader.releasebody();
}

} // namespace

std::string requesttext(const TAddress &address) {
    std::string text = "GET " + address.target + " HTTP/1.0\r\n";
    text += "Host: ";
    text += address.ipv6 ? "[" + address.host + "]" : address.host;
    if (!address.port.empty() && address.port != "80")
        text += ":" + address.port;
    text += "\r\n";
    if (address.hasuserinfo)
        text += "Authorization: Basic " + base64(address.user + ":" + address.password) + "\r\n";
    text += "Keep-Alive: 300\r\n"
            "Connection: keep-alive\r\n"
            "User-Agent: DA7DAruz/0.3\r\n"
            "\r\n";
    return text;
}

std::optional<std::string> httpget(std::string_view text, int waitms) {
    // A line break or NUL in the address would split the request.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    const auto address = parseaddress(text);
    if (!address)
        return std::nullopt;
    const bool secure = sameignoringcase(address->scheme, "https");
    if (!secure && !sameignoringcase(address->scheme, "http"))
        return std::nullopt;
    const std::string port = address->port.empty() ? (secure ? "443" : "80") : address->port;
    const TDescriptor socket(opensocket(address->host, port));
    // There is no TLS here: a secure address is given up once connected.
    if (socket.get() < 0 || secure)
        return std::nullopt;
    if (!sendall(socket.get(), requesttext(*address)))
        return std::nullopt;
    return readreply(socket.get(), waitms);
}
