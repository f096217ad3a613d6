#pragma once

// The values the command lines and the exporter's scrape header take, each
// with its bounds.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The longest time any option or scrape header may give: a day. Longer waits
// are mistakes, and the bound keeps every conversion to milliseconds in range.
inline constexpr double maxseconds = 86400;

// A decimal number of seconds above 0 and at most maxseconds; fractions and
// exponents are allowed ("0.5", "1e2"), signs, "nan" and "inf" are not.
// Nothing when refused, with the reason in why when it is given.
std::optional<double> parseseconds(std::string_view text, std::string *why = nullptr);

// A port: digits only, 0 to 65535.
std::optional<int> parseport(std::string_view text, std::string *why = nullptr);

// Where a server listens: "HOST:PORT", ":PORT" (host empty: every address) or
// "[IPV6]:PORT" (host without the brackets).
struct TListenAddress {
    std::string host;
    int port = 0;
};
std::optional<TListenAddress> parselistenaddress(std::string_view text, std::string *why = nullptr);

// Seconds as the clock's duration, and as whole milliseconds rounded up (for
// a single wait, which never ends before its time). Both take parsed seconds.
std::chrono::steady_clock::duration secondsof(double seconds);
int millisecondsof(double seconds);

// A value as a refusal may quote it back: printable ASCII, cut to 40 bytes.
std::string shownvalue(std::string_view text);

// The shortest text that reads back as the number ("90", "0.5").
std::string shortestnumber(double value);
