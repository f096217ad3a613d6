#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TReplyStatus { needmore, complete, broken };

// Replies are small texts; anything this large is no reply of a device.
inline constexpr std::size_t replylimit = 16u << 20;

// Reads one HTTP/1.0 reply from the bytes as they arrive: the status line
// (or none at all), the header and the body framed by length, by chunks or by
// the close of the connection. It only looks at bytes; moving them is the
// caller's job.
class TReplyReader {
public:
    explicit TReplyReader(std::size_t limit = replylimit) : limit(limit) {}

    // More bytes arrived.
    TReplyStatus feed(std::string_view bytes);
    // The peer closed the connection.
    TReplyStatus finish();

    TReplyStatus status() const { return state; }
    // Whether it broke off because the reply grew past the limit.
    bool toolarge() const { return overlimit; }
    // The code of the status line (after any 100 Continue); 0 for a reply
    // without one, or one whose code is no number.
    int replycode() const { return code; }
    const std::string &body() const { return content; }
    // Hands the body over without a copy; the reader is done with it then.
    std::string releasebody() { return std::move(content); }

private:
    enum class TPhase {
        start,
        statusline,
        statusafter100,
        header,
        lengthbody,
        chunksize,
        chunkdata,
        chunkend,
        closebody
    };

    TReplyStatus advance();
    TReplyStatus firstline();
    TReplyStatus statusline();
    TReplyStatus headerline();
    TReplyStatus endofheader();
    TReplyStatus chunksize();
    TReplyStatus chunkend();
    TReplyStatus takebody(std::uint64_t &left);
    TReplyStatus closebody();
    std::optional<std::string_view> takeline();
    // Swallows the second byte of a two-byte line break when it is there;
    // false while that byte may still come.
    bool swallowpartner();
    void skiplinebreaks();
    TReplyStatus done(TReplyStatus result) { return state = result; }
    TReplyStatus pastlimit() {
        overlimit = true;
        return done(TReplyStatus::broken);
    }
    std::size_t available() const { return pending.size() - pos; }

    std::size_t limit;
    std::string pending; // bytes not yet consumed start at pos
    std::size_t pos = 0;
    std::size_t scanned = 0; // no line break stands in [pos, scanned)
    std::size_t headerbytes = 0;
    char partner = 0; // the second byte of a two-byte break, still to be swallowed
    bool closed = false;
    bool overlimit = false;
    TPhase phase = TPhase::start;
    TReplyStatus state = TReplyStatus::needmore;

    int code = 0;
    bool chunked = false;
    std::optional<std::uint64_t> length;
    std::uint64_t left = 0;
    std::string content;
};
