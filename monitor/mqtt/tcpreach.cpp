/*
 * Tests whether a host accepts TCP connections by making one without blocking and dropping it. The
 * name is resolved to a list of addresses, and each is tried in turn until one connects or the
 * caller's stop function says to give up. The wait is cut into short polls so that this function
 * is asked regularly.
 */
#include "monitor/mqtt/tcpreach.h"

#include "common/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The error of one address: 0 once it took the connection.
int reachone(const addrinfo &address, std::chrono::milliseconds bound,
             const std::function<bool()> &stop) {
    const TDescriptor socket(::socket(address.ai_family,
                                      address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                      address.ai_protocol));
    if (socket.get() < 0)
        return errno;
    if (connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    // The bound starts anew for each address: a host with two silent addresses can take twice the
    // bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (stop())
            return ECANCELED;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        // Waits at most 100 ms at a time: a bound of 250 ms gives polls of about 100, 100 and 50
        // ms, then ETIMEDOUT. A poll interrupted by a signal goes round and the time left is
        // worked out again.
        pollfd ready{socket.get(), POLLOUT, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        if (polled < 0 && errno != EINTR)
            return errno;
        if (polled > 0) {
            // The socket turns writable when the connection fails as well as when it succeeds;
            // only SO_ERROR tells which, with 0 for success.
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                return errno;
            return error;
        }
    }
}

} // namespace

int reachtcp(const std::string &host, int port, std::chrono::milliseconds bound,
             const std::function<bool()> &stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return 0;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    int error = EHOSTUNREACH;
    for (const addrinfo *address = found; address; address = address->ai_next) {
        error = reachone(*address, bound, stop);
        // ECANCELED ends the search too, as the caller no longer wants an answer from the other
        // addresses.
        if (error == 0 || error == ECANCELED)
            break;
    }
    return error;
}
