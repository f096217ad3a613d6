#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The five request addresses for a base URL and a UID, each a short text.
// Nothing is encoded: both go in byte for byte.
std::array<std::string, 5> composeaddresses(std::string_view baseurl, std::string_view uid);
// The bytes of each of those addresses before the cut.
std::size_t requestaddresssize(std::string_view baseurl, std::string_view uid);

// An absolute address taken apart for one GET.
struct TAddress {
    std::string scheme;       // as written; "http" when the address has none
    bool hasuserinfo = false; // an "@" stood before the first "/"
    std::string user;         // %XX decoded
    std::string password;     // %XX decoded
    std::string host;         // without brackets; "localhost" when empty
    bool ipv6 = false;        // the host stood in square brackets
    std::string port;         // as written; empty when none was given
    std::string target;       // "/" and everything after the first "/"
    bool operator==(const TAddress &) const = default;
};

// Where an address's user information stands, "user:password@" with its
// "@" (between the scheme's "://" and the first "/"), as parseaddress finds
// it; empty, at the host, when there is none.
std::string_view userinfoof(std::string_view address);

// Gives nothing for an address that cannot be taken apart: an unclosed "[",
// or a port that is no number from 1 to 65535.
std::optional<TAddress> parseaddress(std::string_view address);
