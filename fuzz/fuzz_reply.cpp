// Reads arbitrary bytes as a reply, whole and in pieces, and splits the body.
#include "device/replyreader.h"
#include "common/splitlines.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view reply(reinterpret_cast<const char *>(data) + 1, size - 1);

    TReplyReader whole(4096);
    whole.feed(reply);
    const TReplyStatus wholestatus = whole.finish();

    // A small limit reaches the caps of a pending line, the header and a
    // body read to the close; what fits it reads as under the larger one.
    TReplyReader small(256);
    small.feed(reply);
    if (small.finish() == TReplyStatus::complete) {
        require(wholestatus == TReplyStatus::complete);
        require(small.body() == whole.body());
        require(small.body().size() <= 256);
    }

    // However the bytes arrive, the outcome is the same.
    TReplyReader split(4096);
    for (std::size_t i = 0; i < reply.size(); i += piece)
        split.feed(reply.substr(i, piece));
    require(split.finish() == wholestatus);
    if (wholestatus != TReplyStatus::complete)
        return 0;
    require(split.body() == whole.body());
    require(whole.body().size() <= reply.size());

    std::size_t breaks = 0, kept = 0;
    for (char c : whole.body())
        breaks += c == '\r' || c == '\n';
    const auto lines = splitlines(whole.body());
    require(lines.has_value());
    for (const std::string_view line : *lines) {
        require(line.find_first_of("\r\n") == std::string_view::npos);
        kept += line.size();
    }
    require(kept + breaks == whole.body().size());
    return 0;
}
