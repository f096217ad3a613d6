#pragma once

#include <optional>
#include <string_view>

// A TCP port as URLs and options write it: one to five decimal digits, no
// sign, from lowest to 65535.
std::optional<int> portnumber(std::string_view text, int lowest);

// "HOST:PORT", "HOST", "[IPV6]:PORT" or "[IPV6]" taken apart: the host
// without its brackets, and the text after the colon that ends it, when
// there is one (a bare host's last colon). Nothing for a "[" without its
// "]", or anything but one colon and a port after the "]".
struct THostPort {
    std::string_view host;
    std::optional<std::string_view> port;
    bool bracketed = false;
};
std::optional<THostPort> splithostport(std::string_view text);
