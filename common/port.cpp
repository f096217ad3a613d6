/*
 * Checks port digits and splits host from port without judging either part: splithostport hands
 * the port on as unchecked text. Its results are views into the caller's text, which must outlive
 * them.
 */
#include "common/port.h"

#include <charconv>

std::optional<int> portnumber(std::string_view text, int lowest) {
    int value = 0;
    // Five digits at most keep the value within an int; leading zeros count, so "00080" is 80 but
    // "000080" is refused.
    const bool digits =
        !text.empty() && text.size() <= 5 &&
        text.find_first_not_of("0123456789") == std::string_view::npos &&
        std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
    if (!digits || value < lowest || value > 65535)
        return std::nullopt;
    return value;
}

std::optional<THostPort> splithostport(std::string_view text) {
    THostPort parts;
    if (!text.starts_with('[')) {
        const auto colon = text.rfind(':');
        parts.host = text.substr(0, colon);
        // "host:" gives an empty port, "host" none at all.
        if (colon != std::string_view::npos)
            parts.port = text.substr(colon + 1);
        return parts;
    }
    const auto close = text.rfind(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    parts.host = text.substr(1, close - 1);
    parts.bracketed = true;
    const std::string_view after = text.substr(close + 1);
    if (after.empty())
        return parts;
    if (!after.starts_with(':') || after.find(':', 1) != std::string_view::npos)
        return std::nullopt;
    parts.port = after.substr(1);
    return parts;
}
