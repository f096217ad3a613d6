/*
 * Parses positive, finite seconds and converts them to a clock duration or to milliseconds.
 */
#include "monitor/options.h"

#include <charconv>
#include <cmath>

std::optional<double> parseseconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing the end refuses trailing text: "5s" parses as 5 but stops before the s.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0)
        return std::nullopt;
    return value;
}

std::chrono::steady_clock::duration secondsof(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

int millisecondsof(double seconds) {
    return static_cast<int>(std::ceil(seconds * 1000));
}
