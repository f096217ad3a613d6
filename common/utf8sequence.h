#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// One UTF-8 sequence: the code point and how many bytes it takes.
struct TUtf8Sequence {
    char32_t point;
    std::size_t length;
};

// The sequence that starts at bytes[at]; nothing when no valid one starts
// there: a stray or missing continuation byte, a sequence cut short, an
// overlong form, a surrogate or a point past U+10FFFF.
std::optional<TUtf8Sequence> utf8sequence(std::string_view bytes, std::size_t at);
