#include "common/splitlines.h"

#include <algorithm>
#include <cstring>
#include <limits>

std::optional<TLineList> splitlines(std::string body, std::size_t limit) {
    if (body.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    std::vector<TLineSpan> spans;
    // Room for the usual breaks at once (LF or CRLF); lone CRs still fit.
    spans.reserve(std::min<std::size_t>(
        limit, static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1));
    const auto line = [&](std::size_t begin, std::size_t end) {
        spans.push_back(
            {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)});
        return spans.size() <= limit;
    };
    // One pass: the next LF and the next CR are each looked for with memchr
    // only once the scan has passed the last one found; a CR directly before
    // an LF makes one break.
    const std::size_t size = body.size();
    const char *const data = body.data();
    auto next = [&](char c, std::size_t from) {
        const void *found = from < size ? std::memchr(data + from, c, size - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const char *>(found) - data) : size;
    };
    std::size_t start = 0, lf = next('\n', 0), cr = next('\r', 0);
    while (start < size) {
        if (lf < start)
            lf = next('\n', start);
        if (cr < start)
            cr = next('\r', start);
        const std::size_t end = std::min(lf, cr);
        if (end == size)
            break;
        if (!line(start, end))
            return std::nullopt;
        start = end + 1;
        if (end == cr && lf == end + 1)
            ++start;
    }
    if (start < size && !line(start, size))
        return std::nullopt;
    return TLineList(std::move(body), std::move(spans));
}
