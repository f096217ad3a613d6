/*
 * Turns option text into bounded seconds, ports and listen addresses, and seconds into clock
 * durations or milliseconds. On refusal the parsers return nothing and, if the caller passed why,
 * store there a reason quoting the input through shownvalue; on success why stays untouched. The
 * conversions check nothing themselves and rely on the bounds parseseconds enforces.
 */
#include "common/optionvalues.h"

#include "common/port.h"

#include <cctype>
#include <charconv>
#include <cmath>

std::string shownvalue(std::string_view text) {
    std::string shown;
    for (const char c : text.substr(0, 40))
        shown += c >= ' ' && c <= '~' ? c : '?';
    return text.size() > 40 ? shown + "..." : shown;
}

namespace {

// Gives the reason of a refusal to a caller that asked for it.
void refuse(std::string *why, const std::string &reason) {
    if (why)
        *why = reason;
}

} // namespace

std::string shortestnumber(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::optional<double> parseseconds(std::string_view text, std::string *why) {
    const std::string bounds =
        " is not a number of seconds above 0 and at most " + shortestnumber(maxseconds);
    // from_chars also takes "-1", "nan" and "inf"; a number here starts with
    // a digit or its point.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
        refuse(why, shownvalue(text) + bounds);
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "5s" is refused here; an out-of-range result goes
    // on to the checks below.
    if (end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        refuse(why, shownvalue(text) + bounds);
        return std::nullopt;
    }
    // Out of range is a number too large or too small to hold.
    const bool tiny =
        error == std::errc::result_out_of_range &&
        (text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos);
    // An out-of-range result leaves value at 0: "1e999" is refused here as too large, while
    // "1e-999" counts as tiny and falls through to the check against 0.
    if (!tiny && (error == std::errc::result_out_of_range || value > maxseconds)) {
        refuse(why, shownvalue(text) + " is more than " + shortestnumber(maxseconds) + " seconds");
        return std::nullopt;
    }
    if (value <= 0) {
        refuse(why, shownvalue(text) + " is not above 0 seconds");
        return std::nullopt;
    }
    return value;
}

std::optional<int> parseport(std::string_view text, std::string *why) {
    const auto port = portnumber(text, 0);
    if (!port)
        refuse(why, shownvalue(text) + " is not a port (0 to 65535)");
    return port;
}

std::optional<TListenAddress> parselistenaddress(std::string_view text, std::string *why) {
    if (text.find(':') == std::string_view::npos) {
        refuse(why, shownvalue(text) + " is not HOST:PORT, :PORT or [IPV6]:PORT");
        return std::nullopt;
    }
    const auto split = splithostport(text);
    // Without brackets "::1:80" splits at its last colon into host "::1", whose own colons refuse
    // it; "[]:80" fails for its empty host, while ":80" passes.
    if (!split || !split->port ||
        (split->bracketed ? split->host.empty()
                          : split->host.find_first_of(":[]") != std::string_view::npos)) {
        refuse(why, shownvalue(text) + ": an IPv6 address goes in brackets, as [::1]:PORT");
        return std::nullopt;
    }
    const auto port = parseport(*split->port, why);
    if (!port)
        return std::nullopt;
    return TListenAddress{std::string(split->host), *port};
}

std::chrono::steady_clock::duration secondsof(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

int millisecondsof(double seconds) {
    // Rounding up turns 0.0004 seconds into 1 ms, not 0; the longest time, 86400 seconds, gives
    // 86400000, which fits an int.
    return static_cast<int>(std::ceil(seconds * 1000));
}
