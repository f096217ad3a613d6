#include "device/endpoint.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

std::optional<TEndpoint> endpointof(const void *address, socklen_t size, int family) {
    if (size > sizeof(sockaddr_storage))
        return std::nullopt;
    TEndpoint endpoint;
    std::memcpy(&endpoint.address, address, size);
    endpoint.size = size;
    endpoint.family = family;
    return endpoint;
}

std::optional<TEndpoint> numericendpoint(const std::string &host, int port) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        return endpointof(&v4, sizeof v4, AF_INET);
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        return endpointof(&v6, sizeof v6, AF_INET6);
    }
    return std::nullopt;
}

TLookupAnswer lookupnow(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return std::nullopt;
    std::vector<TEndpoint> endpoints;
    for (const addrinfo *each = found; each; each = each->ai_next)
        if (const auto endpoint = endpointof(each->ai_addr, each->ai_addrlen, each->ai_family))
            endpoints.push_back(*endpoint);
    freeaddrinfo(found);
    return endpoints;
}
