#pragma once

#include "common/optionvalues.h"

#include <string>
#include <variant>

// A socket listening on an address; an empty host is every address, IPv6
// and IPv4 together, or IPv4 alone on a machine without IPv6. No other
// socket may share its port (SO_REUSEPORT is not set).
struct TListening {
    int fd;
    int port;          // as bound: a free one for port 0
    std::string shown; // "[::]:9733", "127.0.0.1:9733"
};
// The listening socket, or why there is none: "cannot listen on ADDRESS:PORT:
// REASON" with the system's reason.
std::variant<TListening, std::string> listenon(const TListenAddress &address, int backlog);
