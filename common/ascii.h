#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Letter case of A to Z only; every other byte is itself.
inline constexpr char asciilower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciilowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciilower);
    return lowered;
}

inline constexpr bool sameignoringcase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciilower(x) == asciilower(y);
           });
}

inline constexpr bool startswithignoringcase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameignoringcase(text.substr(0, prefix.size()), prefix);
}

// Drops the bytes for which drop holds at both ends.
template <typename Drop> constexpr std::string_view trimwhere(std::string_view text, Drop drop) {
    while (!text.empty() && drop(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && drop(text.back()))
        text.remove_suffix(1);
    return text;
}

// Drops the bytes up to 0x20 (blanks and control bytes) at both ends.
inline constexpr std::string_view trimcontrols(std::string_view text) {
    return trimwhere(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// Drops spaces and tabs at both ends.
inline constexpr std::string_view trimblanks(std::string_view text) {
    return trimwhere(text, [](char c) { return c == ' ' || c == '\t'; });
}

// Drops spaces, tabs and CRs at both ends: a line of a text file that may
// have come with CR LF line ends.
inline constexpr std::string_view trimblanksandcr(std::string_view text) {
    return trimwhere(text, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The place of the next CR or LF from the given place on, or npos; one plain
// pass, where find_first_of would look the two bytes up for every byte.
inline constexpr std::size_t findlinebreak(std::string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r')
            return i;
    return std::string_view::npos;
}
