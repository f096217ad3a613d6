/*
 * Stores the lines back to back in one byte string, each found by its span of offset and length.
 */
#include "common/linelist.h"

#include <algorithm>

TLineList::TLineList(std::initializer_list<std::string_view> lines) {
    spans.reserve(lines.size());
    for (const std::string_view line : lines)
        push_back(line);
}

TLineList::TLineList(std::size_t count, std::string_view line) {
    spans.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        push_back(line);
}

void TLineList::push_back(std::string_view line) {
    // Before the append, the size is the new line's start: after "ab", "cde" gets {2, 3}.
    spans.push_back(
        {static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(line.size())});
    bytes.append(line);
}

// Rebuilds the whole list, since a line of another length shifts every later offset; an i past the
// end changes no line.
void TLineList::set(std::size_t i, std::string_view line) {
    TLineList changed;
    changed.spans.reserve(size());
    for (std::size_t j = 0; j < size(); ++j)
        changed.push_back(j == i ? line : (*this)[j]);
    *this = std::move(changed);
}

bool TLineList::operator==(const TLineList &other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}
