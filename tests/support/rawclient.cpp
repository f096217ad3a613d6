/*
 * A small HTTP client on plain sockets, for tests that need control of the source address and the
 * exact bytes. rawget() builds a request and passes it to rawrequest(), which connects through
 * connectfrom(), sends, collects bytes until the server closes and splits the reply into status
 * and body. closedby() works on a socket the caller already holds and leaves it open.
 */
#include "tests/support/rawclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int connectfrom(const std::string &source, int port, const std::string &target) {
    // Only an IPv6 address has a colon. The source is used for IPv4 targets alone.
    const bool six = target.find(':') != std::string::npos;
    const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (six) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, target.c_str(), &to.sin6_addr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return fd;
    } else {
        // The port stays 0, so the kernel picks one; binding before the connect is what fixes the
        // source address.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, target.c_str(), &to.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
            connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return fd;
    }
    close(fd);
    return -1;
}

std::optional<TRawAnswer> rawrequest(const std::string &source, int port,
                                     const std::string &request, std::chrono::milliseconds deadline,
                                     const std::string &target) {
    // Taken before connecting, so the time reported includes the handshake.
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + deadline;
    const int fd = connectfrom(source, port, target);
    if (fd < 0)
        return std::nullopt;
    std::string reply;
    // After a failed or partial send the loop is skipped, and the empty reply ends as nothing
    // below.
    bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
    while (sent) {
        // Each poll gets what is left of one common deadline, so an answer that trickles in cannot
        // extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    const auto head = reply.find("\r\n\r\n");
    // "HTTP/1.1 200" is exactly 12 characters, with the status at 9 to 11; a shorter reply or one
    // without the end of its header has nothing to take apart.
    if (!reply.starts_with("HTTP/1.") || reply.size() < 12 || head == std::string::npos)
        return std::nullopt;
    // The 4 skips the CR LF CR LF; the body is kept as it came, with any chunk framing still in
    // it.
    return TRawAnswer{std::stoi(reply.substr(9, 3)), reply.substr(head + 4),
                      std::chrono::steady_clock::now() - start};
}

std::optional<TRawAnswer> rawget(const std::string &source, int port, const std::string &path,
                                 const std::string &headers, std::chrono::milliseconds deadline,
                                 const std::string &target) {
    // The last CR LF here ends the header, so each extra header line must bring its own.
    return rawrequest(source, port,
                      "GET " + path + " HTTP/1.1\r\nHost: exporter\r\nConnection: close\r\n" +
                          headers + "\r\n",
                      deadline, target);
}

bool closedby(int fd, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        // Bytes that still arrive are read and dropped, since the end of the stream only shows
        // after them.
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 is an orderly end and an error such as a reset also counts as closed; EAGAIN and EINTR
        // only mean trying again.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}
