#include "device/endpoint.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

std::optional<TEndpoint> numericendpoint(const std::string &host, int port) {
    TEndpoint endpoint;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&endpoint.address, &v4, sizeof v4);
        endpoint.size = sizeof v4;
        endpoint.family = AF_INET;
        return endpoint;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&endpoint.address, &v6, sizeof v6);
        endpoint.size = sizeof v6;
        endpoint.family = AF_INET6;
        return endpoint;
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
    for (const addrinfo *each = found; each; each = each->ai_next) {
        if (each->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TEndpoint endpoint;
        std::memcpy(&endpoint.address, each->ai_addr, each->ai_addrlen);
        endpoint.size = each->ai_addrlen;
        endpoint.family = each->ai_family;
        endpoints.push_back(endpoint);
    }
    freeaddrinfo(found);
    return endpoints;
}
