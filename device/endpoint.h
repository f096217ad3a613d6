#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

// One address a name resolved to, ready for connect().
struct TEndpoint {
    sockaddr_storage address{};
    socklen_t size = 0;
    int family = AF_UNSPEC;
};

// An address as an endpoint; nothing when it does not fit.
std::optional<TEndpoint> endpointof(const void *address, socklen_t size, int family);

// Why a name did not resolve.
enum class TNameFailure : std::uint8_t {
    notfound, // the name does not exist, or has no address
    noanswer, // a name server did not answer, or answered with an error or junk
    busy,     // too many names were being looked up to start its lookup
};

// The outcome of a name lookup: the addresses in the order to try them, or
// why the name did not resolve.
struct TLookupAnswer {
    std::vector<TEndpoint> endpoints;
    std::optional<TNameFailure> failure;
};

// The host as a numeric IPv4 or IPv6 address (with its zone, if any) and the
// port, as the C library reads one; nothing for a name, which needs a lookup.
std::optional<TEndpoint> numericendpoint(std::string host, int port);

// getaddrinfo on the calling thread, for a stream socket to the port.
TLookupAnswer lookupnow(const std::string &host, const std::string &port);
