#pragma once

#include <chrono>
#include <string>

// A moment in UTC as RFC 3339 text, "2026-12-24T08:00:00Z", or with its
// milliseconds, "2026-12-24T08:00:00.123Z".
std::string utctime(std::chrono::system_clock::time_point when, bool milliseconds = false);
