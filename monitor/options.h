#pragma once

#include <optional>
#include <string_view>

// A time in seconds from the command line, fractions allowed ("0.5"); nothing
// unless it is a finite number above zero.
std::optional<double> parseseconds(std::string_view text);
