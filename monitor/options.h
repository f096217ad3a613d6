#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// A time in seconds from the command line, fractions allowed ("0.5"); nothing
// unless it is a finite number above zero.
std::optional<double> parseseconds(std::string_view text);

// Seconds as the clock's duration, and as whole milliseconds rounded up (for
// a single wait, which never ends before its time).
std::chrono::steady_clock::duration secondsof(double seconds);
int millisecondsof(double seconds);
