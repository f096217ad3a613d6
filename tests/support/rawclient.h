#pragma once

#include <chrono>
#include <optional>
#include <string>

// HTTP by hand from a source address of its own on 127.0.0.0/8, so that a
// test can stand for many clients: Linux lets a socket bind any of them.

// A connected socket to 127.0.0.1:port (or ::1 for "::1") from source, or -1.
int connectfrom(const std::string &source, int port, const std::string &target = "127.0.0.1");

struct TRawAnswer {
    int status = 0;
    std::string body;
    std::chrono::steady_clock::duration took{};
};
// Sends the request whole and reads the answer to its end, the connection
// closed by the server; nothing when none came by the deadline.
std::optional<TRawAnswer> rawrequest(const std::string &source, int port,
                                     const std::string &request,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(10),
                                     const std::string &target = "127.0.0.1");
// A GET with "Connection: close" and the extra header lines given.
std::optional<TRawAnswer> rawget(const std::string &source, int port, const std::string &path,
                                 const std::string &headers = "",
                                 std::chrono::milliseconds deadline = std::chrono::seconds(10),
                                 const std::string &target = "127.0.0.1");

// Whether the server closes the socket (end or reset) by the deadline.
bool closedby(int fd, std::chrono::milliseconds deadline);
