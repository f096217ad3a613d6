/*
 * Builds the five request addresses of a read from a base URL and a UID, and takes an address
 * apart into the fields a request needs. parseaddress() has userinfoof() find the user information
 * first, decodes it, then cuts what follows into host with port and target, and checks the port
 * last.
 */
#include "device/address.h"

#include "common/port.h"
#include "common/shorttext.h"

#include <algorithm>

namespace {

constexpr std::string_view beforeuid = "/cgi-bin/getdata.cgi?uid=", afteruid = "&value=";

} // namespace

std::array<std::string, 5> composeaddresses(std::string_view baseurl, std::string_view uid) {
    std::string joined;
    joined.reserve(requestaddresssize(baseurl, uid));
    joined.append(baseurl).append(beforeuid).append(uid).append(afteruid);
    // The common part may fill the limit by itself; the digit added below then falls past it and
    // resize() drops it again.
    const std::string_view base = std::string_view(joined).substr(0, shorttextlimit);
    std::array<std::string, 5> addresses;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::string &address = addresses[i];
        address.reserve(base.size() + 1);
        address.append(base).push_back(static_cast<char>('0' + i));
        address.resize(std::min(address.size(), shorttextlimit));
    }
    return addresses;
}

std::size_t requestaddresssize(std::string_view baseurl, std::string_view uid) {
    // The last 1 is the digit from 0 to 4 that ends each address.
    return baseurl.size() + beforeuid.size() + uid.size() + afteruid.size() + 1;
}

namespace {

int hexvalue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%" and two hex digits stand for that byte; any other "%" is itself.
std::string percentdecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%4" at the end, i + 2 equals the size and the
        // "%" is kept. "%41" gives 4 * 16 + 1 = 65, the letter A.
        const int high = i + 2 < text.size() && text[i] == '%' ? hexvalue(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexvalue(text[i + 2]);
        if (low < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        // Passes over the two digits, so nothing is decoded twice: "%2541" becomes "%41".
        i += 2;
    }
    return out;
}

} // namespace

std::string_view userinfoof(std::string_view address) {
    const auto mark = address.find("://");
    const std::string_view rest =
        mark == std::string_view::npos ? address : address.substr(mark + 3);
    const auto at = rest.find('@');
    // With no "/" the find gives npos, which is above any position, so the "@" still counts. The
    // empty result of substr(0, 0) keeps pointing at the host, which parseaddress() needs.
    return rest.substr(0, at != std::string_view::npos && at < rest.find('/') ? at + 1 : 0);
}

std::optional<TAddress> parseaddress(std::string_view address) {
    TAddress parts;
    const auto mark = address.find("://");
    parts.scheme = mark == std::string_view::npos ? "http" : address.substr(0, mark);
    const std::string_view userinfo = userinfoof(address);
    std::string_view rest = address.substr(userinfo.data() - address.data() + userinfo.size());
    if (!userinfo.empty()) {
        const std::string_view pair = userinfo.substr(0, userinfo.size() - 1);
        const auto colon = pair.find(':');
        parts.hasuserinfo = true;
        // The split at the first colon comes before decoding, so a user name can hold a colon as
        // "%3A" and a password can hold plain ones.
        parts.user = percentdecode(pair.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.password = percentdecode(pair.substr(colon + 1));
    }

    const auto slash = rest.find('/');
    std::string_view hostport = rest.substr(0, slash);
    parts.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

    const auto split = splithostport(hostport);
    // The first colon ends a bare host and the first "]" a bracketed one:
    // no host holds what ends it.
    if (!split || split->host.find(split->bracketed ? ']' : ':') != std::string_view::npos)
        return std::nullopt;
    parts.ipv6 = split->bracketed;
    parts.host = split->host;
    parts.port = split->port.value_or(std::string_view());
    // A missing or empty port passes and stays empty.
    if (!parts.port.empty() && !portnumber(parts.port, 1))
        return std::nullopt;
    if (parts.host.empty())
        parts.host = "localhost";
    return parts;
}
