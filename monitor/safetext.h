#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes as valid UTF-8: every byte that starts no valid sequence becomes
// U+FFFD, so JSON and metrics can carry any device text.
std::string validutf8(std::string_view bytes);

// Valid UTF-8 cut to at most limit bytes, never inside a character.
std::string_view cututf8(std::string_view text, std::size_t limit);
