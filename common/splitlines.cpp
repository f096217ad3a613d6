#include "common/splitlines.h"

#include <limits>

std::optional<TLineList> splitlines(std::string body, std::size_t limit) {
    if (body.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    std::vector<TLineSpan> spans;
    const auto line = [&](std::size_t begin, std::size_t end) {
        spans.push_back(
            {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)});
        return spans.size() <= limit;
    };
    // One pass over the bytes; a CR directly before an LF makes one break.
    const std::size_t size = body.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = body[i];
        if (c != '\n' && c != '\r')
            continue;
        if (!line(start, i))
            return std::nullopt;
        if (c == '\r' && i + 1 < size && body[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size && !line(start, size))
        return std::nullopt;
    return TLineList(std::move(body), std::move(spans));
}
