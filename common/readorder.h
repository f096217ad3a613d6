#pragma once

#include <string>
#include <string_view>

// The controls that make a text read in another order than its characters
// stand (embeddings and overrides, U+202A to U+202E; isolates, U+2066 to
// U+2069): a device text with them could show a reader other words than it
// holds. The marks U+200E, U+200F and U+061C stay, as Hebrew and Arabic
// texts need them.
constexpr bool reordering(char32_t point) {
    return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// The text with each such control as U+FFFD and every other byte as it was.
std::string inwrittenorder(std::string_view text);
