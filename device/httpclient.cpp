/*
 * Writes one HTTP/1.0 GET request from the parts of an address, up to the empty line that ends its
 * headers.
 */
#include "device/httpclient.h"

#include "common/version.h"
#include "device/base64.h"

std::string requesttext(const TAddress &address) {
    // Port 80 is the default for HTTP and is left out of the Host header. The comparison is by
    // text, so "080" is written out.
    const bool ownport = !address.port.empty() && address.port != "80";
    const std::string credentials =
        address.hasuserinfo ? base64(address.user + ":" + address.password) : std::string();
    std::string text;
    // The fixed pieces together stay below 128 bytes.
    text.reserve(128 + address.target.size() + address.host.size() + address.port.size() +
                 credentials.size() + useragent.size());
    text.append("GET ").append(address.target).append(" HTTP/1.0\r\nHost: ");
    // The host is stored without its brackets; they separate its own colons from the one before a
    // port.
    if (address.ipv6)
        text.append("[").append(address.host).append("]");
    else
        text.append(address.host);
    if (ownport)
        text.append(":").append(address.port);
    text.append("\r\n");
    if (address.hasuserinfo)
        text.append("Authorization: Basic ").append(credentials).append("\r\n");
    text.append("Keep-Alive: 300\r\n"
                "Connection: keep-alive\r\n"
                "User-Agent: ")
        .append(useragent)
        .append("\r\n\r\n");
    return text;
}
