/*
 * Formats a moment as UTC text in a local buffer, appending each part at the size reached so far;
 * gmtime_r fills a local struct, so threads share nothing.
 */
#include "monitor/core/utctime.h"

#include <cstdio>
#include <ctime>

std::string utctime(std::chrono::system_clock::time_point when, bool milliseconds) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    if (milliseconds) {
        // Cut, not rounded: 1999.9 ms gives 999, never a 1000 that would need a fourth digit.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
            1000;
        size += static_cast<std::size_t>(
            std::snprintf(text + size, sizeof text - size, ".%03d", static_cast<int>(millis)));
    }
    std::snprintf(text + size, sizeof text - size, "Z");
    return text;
}
