/*
 * Writes the request text of an HTTP/1.0 GET, and fetches one address by running a read loop local
 * to the call.
 */
#include "device/httpclient.h"

#include "common/version.h"
#include "device/base64.h"
#include "device/readloop.h"

std::string requesttext(const TAddress &address) {
    std::string text = "GET " + address.target + " HTTP/1.0\r\n";
    text += "Host: ";
    text += address.ipv6 ? "[" + address.host + "]" : address.host;
    // 80 is the default HTTP port, so Host names only a different one.
    if (!address.port.empty() && address.port != "80")
        text += ":" + address.port;
    text += "\r\n";
    if (address.hasuserinfo)
        text += "Authorization: Basic " + base64(address.user + ":" + address.password) + "\r\n";
    text += "Keep-Alive: 300\r\n"
            "Connection: keep-alive\r\n"
            "User-Agent: ";
    // The first line break ends User-Agent, the second makes the blank line that ends the headers.
    text.append(useragent).append("\r\n\r\n");
    return text;
}

std::optional<std::string> httpget(std::string_view address, const TReadLimits &limits) {
    TReadLoop loop(true);
    std::optional<std::string> body;
    // The callback writes to the local body, so the loop has to run before the return.
    loop.fetch({std::string(address)}, limits,
               [&body](TFetchResult result) { body = std::move(result.bodies[0]); });
    loop.runall();
    return body;
}
