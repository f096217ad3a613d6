#pragma once

#include <algorithm>
#include <string_view>

// Letter case of A to Z only; every other byte is itself.
inline constexpr char asciilower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline constexpr bool sameignoringcase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciilower(x) == asciilower(y);
           });
}

inline constexpr bool startswithignoringcase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameignoringcase(text.substr(0, prefix.size()), prefix);
}

// Drops the bytes up to 0x20 (blanks and control bytes) at both ends.
inline constexpr std::string_view trimcontrols(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

// The place of the next CR or LF from the given place on, or npos; one plain
// pass, where find_first_of would look the two bytes up for every byte.
inline constexpr std::size_t findlinebreak(std::string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r')
            return i;
    return std::string_view::npos;
}
