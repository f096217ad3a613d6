#pragma once

#include "common/linelist.h"

#include <cstddef>
#include <optional>
#include <string>

// The most lines one reply may have: far more than any device sends, and few
// enough that a reply of nothing but line breaks costs little.
inline constexpr std::size_t linelimit = 1u << 20;

// Splits a body at CR, LF and CR LF. A break at the very end adds no line;
// an empty body gives no line; every other byte, NUL included, is kept.
// Nothing when the body has more lines than the limit or more bytes than a
// list can hold.
std::optional<TLineList> splitlines(std::string body, std::size_t limit = linelimit);
