#include "device/httpclient.h"

#include "common/ascii.h"
#include "common/descriptor.h"
#include "common/version.h"
#include "device/base64.h"
#include "device/replyreader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::steady_clock;

// Waits for the events on the socket for at most timeoutms (no limit when
// negative) and never past the deadline. A signal does not cut the wait
// short; a cancellation does. Positive when the socket is ready, 0 when the
// time is up or the read was called off, negative on an error.
int waitfor(int fd, short events, int timeoutms, const TReadLimits &limits) {
    using namespace std::chrono;
    std::optional<steady_clock::time_point> end = limits.deadline;
    if (timeoutms >= 0) {
        const auto own = steady_clock::now() + milliseconds(timeoutms);
        end = end ? std::min(*end, own) : own;
    }
    pollfd waiters[2] = {{fd, events, 0}, {limits.cancel ? limits.cancel->fd() : -1, POLLIN, 0}};
    for (;;) {
        int wait = -1;
        if (end) {
            const auto left = ceil<milliseconds>(*end - steady_clock::now()).count();
            if (left <= 0)
                return 0;
            wait = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        const int ready = poll(waiters, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && waiters[1].revents != 0)
            return 0;
        if (ready != 0)
            return ready;
    }
}

// The outcome of a name lookup, shared with the thread that makes it: a
// lookup that is given up finishes on its own and frees what it found.
struct TLookup {
    ~TLookup() {
        if (found)
            freeaddrinfo(found);
        if (done >= 0)
            close(done);
    }
    int status = EAI_SYSTEM;
    addrinfo *found = nullptr;
    int done = -1; // readable once a lookup on its own thread has ended
};

std::shared_ptr<TLookup> lookup(const std::string &host, const std::string &port,
                                const TReadLimits &limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    auto result = std::make_shared<TLookup>();
    if (!limits.deadline && !limits.cancel) {
        result->status = getaddrinfo(host.c_str(), port.c_str(), &hints, &result->found);
        return result;
    }
    // Only a lookup that may be given up needs a thread and a wake-up.
    result->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (result->done < 0)
        return nullptr;
    try {
        std::thread([result, host, port, hints] {
            result->status = getaddrinfo(host.c_str(), port.c_str(), &hints, &result->found);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(result->done, &one, sizeof one);
        }).detach();
    } catch (const std::system_error &) {
        return nullptr;
    }
    if (waitfor(result->done, POLLIN, -1, limits) <= 0)
        return nullptr;
    return result;
}

// A connect that may be given up: the socket is non-blocking, and its
// outcome is waited for like data.
bool connectto(int fd, const addrinfo &candidate, const TReadLimits &limits) {
    if (connect(fd, candidate.ai_addr, candidate.ai_addrlen) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    if (waitfor(fd, POLLOUT, -1, limits) <= 0)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Tries every address the name resolves to, in the order given.
int opensocket(const std::string &host, const std::string &port, const TReadLimits &limits) {
    const auto found = lookup(host, port, limits);
    if (!found || found->status != 0)
        return -1;
    int result = -1;
    for (const addrinfo *candidate = found->found; candidate && result < 0;
         candidate = candidate->ai_next) {
        const int fd =
            socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                   candidate->ai_protocol);
        if (fd < 0)
            continue;
        if (connectto(fd, *candidate, limits))
            result = fd;
        else
            close(fd);
    }
    return result;
}

bool sendall(int fd, std::string_view bytes, const TReadLimits &limits) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitfor(fd, POLLOUT, limits.waitms, limits) <= 0)
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> readreply(int fd, const TReadLimits &limits) {
    TReplyReader reader;
    char buffer[65536];
    while (reader.status() == TReplyStatus::needmore) {
        if (waitfor(fd, POLLIN, limits.waitms, limits) <= 0)
            return std::nullopt;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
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
            "User-Agent: ";
    text.append(useragent).append("\r\n\r\n");
    return text;
}

std::optional<std::string> httpget(std::string_view text, const TReadLimits &limits) {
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
    if (limits.cancel && limits.cancel->requested())
        return std::nullopt;
    const TDescriptor socket(opensocket(address->host, port, limits));
    // There is no TLS here: a secure address is given up once connected.
    if (socket.get() < 0 || secure)
        return std::nullopt;
    if (!sendall(socket.get(), requesttext(*address), limits))
        return std::nullopt;
    return readreply(socket.get(), limits);
}
