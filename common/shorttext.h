#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A short text holds at most 255 bytes. Longer texts lose their tail without
// a message; the cut counts bytes, so it may split a UTF-8 sequence.
inline constexpr std::size_t shorttextlimit = 255;

inline std::string shorttext(std::string_view text) {
    return std::string(text.substr(0, shorttextlimit));
}
