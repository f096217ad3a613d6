#include "device/endpoint.h"

#include <cstring>
#include <netdb.h>

std::optional<TEndpoint> endpointof(const void *address, socklen_t size, int family) {
    // The size bounds the memcpy below, which writes into a sockaddr_storage.
    if (size > sizeof(sockaddr_storage))
        return std::nullopt;
    TEndpoint endpoint;
    std::memcpy(&endpoint.address, address, size);
    endpoint.size = size;
    endpoint.family = family;
    return endpoint;
}

// For "fe80::1%25eth0" the two characters after "%" are erased, giving "fe80::1%eth0"; a host
// without a colon before "%25" is left unchanged.
std::optional<TEndpoint> numericendpoint(std::string host, int port) {
    // An IPv6 zone stands in a URL as "%25" and the zone (RFC 6874).
    if (const auto zone = host.find("%25"); zone != std::string::npos && host.find(':') < zone)
        host.erase(zone + 1, 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return std::nullopt;
    const auto endpoint = endpointof(found->ai_addr, found->ai_addrlen, found->ai_family);
    freeaddrinfo(found);
    return endpoint;
}

TLookupAnswer lookupnow(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        // The name is not there, or has no address of a family asked for;
        // anything else (EAI_AGAIN for a silent server or SERVFAIL,
        // EAI_FAIL for a bad answer) says nothing of the name.
        const bool absent =
            status == EAI_NONAME || status == EAI_NODATA || status == EAI_ADDRFAMILY;
        return {{}, absent ? TNameFailure::notfound : TNameFailure::noanswer};
    }
    TLookupAnswer answer;
    for (const addrinfo *each = found; each; each = each->ai_next)
        if (const auto endpoint = endpointof(each->ai_addr, each->ai_addrlen, each->ai_family))
            answer.endpoints.push_back(*endpoint);
    freeaddrinfo(found);
    return answer;
}
