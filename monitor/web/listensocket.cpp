/*
 * Opens the listening socket for a configured address and tells its real port and printable name.
 * listenon() picks the address: every address over one dual-stack IPv6 socket, with IPv4 as the
 * fallback, or the first one a given host resolves to. bound() makes, binds and listens, handing
 * back a descriptor or an errno, which listenon() turns into text. The caller owns the descriptor
 * in the result.
 */
#include "monitor/web/listensocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An IPv6 address has colons of its own, so it is put in brackets to set the port apart: "::" with
// 9733 gives "[::]:9733".
std::string shownaddress(const std::string &host, int port) {
    return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
           std::to_string(port);
}

// A bound and listening socket for one address, or the errno of the step
// that failed.
std::variant<int, int> bound(const sockaddr *address, socklen_t length, bool dualstack,
                             int backlog) {
    // Non-blocking, so that an accept with nobody waiting returns at once, and closed on exec, so
    // that a child program does not keep the port.
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Both alternatives are int, so the index alone tells a descriptor (0) from an errno (1); it
    // has to be named when the variant is built.
    if (fd < 0)
        return std::variant<int, int>(std::in_place_index<1>, errno);
    const int on = 1, off = 0;
    // SO_REUSEADDR lets a restart bind while old connections linger; it
    // does not let two listeners share the port on Linux.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set either way, since the system's default can be configured: off lets one IPv6 socket take
    // IPv4 clients too, on keeps it to IPv6.
    if (address->sa_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, dualstack ? &off : &on, sizeof on);
    if (bind(fd, address, length) != 0 || listen(fd, backlog) != 0) {
        // Saved first, because close may change errno.
        const int why = errno;
        close(fd);
        return std::variant<int, int>(std::in_place_index<1>, why);
    }
    return std::variant<int, int>(std::in_place_index<0>, fd);
}

// The port the kernel gave, which differs from the one asked for when that was 0; 0 when it cannot
// be read.
int portof(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

} // namespace

std::variant<TListening, std::string> listenon(const TListenAddress &address, int backlog) {
    const auto failed = [&](const std::string &host, const std::string &why) {
        return std::variant<TListening, std::string>("cannot listen on " +
                                                     shownaddress(host, address.port) + ": " + why);
    };
    if (address.host.empty()) {
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(static_cast<uint16_t>(address.port));
        const auto six = bound(reinterpret_cast<sockaddr *>(&any6), sizeof any6, true, backlog);
        if (six.index() == 0) {
            const int fd = std::get<0>(six);
            return TListening{fd, portof(fd), shownaddress("::", portof(fd))};
        }
        // Without IPv6 on the machine, every IPv4 address.
        const int why = std::get<1>(six);
        // Just these two errors mean that IPv6 is missing. Another, such as a port in use, is
        // reported as it is, since falling back to IPv4 would hide it.
        if (why != EAFNOSUPPORT && why != EADDRNOTAVAIL)
            return failed("::", std::strerror(why));
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_addr.s_addr = htonl(INADDR_ANY);
        any4.sin_port = htons(static_cast<uint16_t>(address.port));
        const auto four = bound(reinterpret_cast<sockaddr *>(&any4), sizeof any4, false, backlog);
        if (four.index() == 1)
            return failed("0.0.0.0", std::strerror(std::get<1>(four)));
        const int fd = std::get<0>(four);
        return TListening{fd, portof(fd), shownaddress("0.0.0.0", portof(fd))};
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found))
        return failed(address.host, gai_strerror(error));
    // The first address found is the one tried; a host with several does not listen on the rest.
    // The list is freed right after, as bound() keeps nothing of it.
    const auto result = bound(found->ai_addr, found->ai_addrlen, false, backlog);
    freeaddrinfo(found);
    if (result.index() == 1)
        return failed(address.host, std::strerror(std::get<1>(result)));
    const int fd = std::get<0>(result);
    return TListening{fd, portof(fd), shownaddress(address.host, portof(fd))};
}
