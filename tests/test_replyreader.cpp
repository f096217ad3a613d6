/*
 * Checks how TReplyReader finds the end of an HTTP reply: by the reply's own framing, at the close
 * of the connection, or not at all. A table pairs raw replies with the expected ending and body,
 * and play feeds each to a fresh reader in pieces, then signals the close. The reader keeps state
 * between calls, so the feeds come first and finish last. Further tests cover the size limit and
 * bytes that arrive after the end.
 */
#include "device/replyreader.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::string_literals;

// byframing replies must be complete before the close, atclose ones only through it, and broken
// ones must be reported as such after it.
enum class TEnding { byframing, atclose, broken };

struct TCase {
    std::string name;
    std::string reply;
    TEnding ending;
    std::string body;
};

// Stops after the status line, so each row adds its own headers and empty line. It must stay above
// cases: strings at namespace scope are built in order of definition, and the table copies from
// this one at start-up.
const std::string ok = "HTTP/1.0 200 OK\r\n";

// Chunk sizes are hexadecimal: A announces the ten bytes 0123456789, and in 6;x=1 the part from
// the semicolon on is ignored. After one skipped 100 reply a second counts as the real one, so its
// length 1 yields x. A body with a NUL needs the s suffix, since a plain literal would end there
// when turned into a std::string.
const TCase cases[] = {
    {"no status line", "1\n2\n", TEnding::atclose, "1\n2\n"},
    {"empty lines before a body", "\r\n\n1\r\n", TEnding::atclose, "1\r\n"},
    {"short text without status line", "HTT", TEnding::atclose, "HTT"},
    {"status line in other case", "hTtP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab",
     TEnding::byframing, "ab"},
    {"empty lines before the status line", "\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx",
     TEnding::byframing, "x"},
    {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
     TEnding::byframing, "ok"},
    {"100 skipped once only", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\nContent-Length: 1\r\n\r\nx",
     TEnding::byframing, "x"},
    {"404 read to the close", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nno\r\npage\r\n",
     TEnding::atclose, "no\r\npage\r\n"},
    {"no length", ok + "\r\nall of it", TEnding::atclose, "all of it"},
    {"length 0", ok + "Content-Length: 0\r\n\r\n", TEnding::byframing, ""},
    {"204 has no body", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n", TEnding::byframing,
     ""},
    {"304 has no body", "HTTP/1.0 304 Not Modified\r\n\r\n", TEnding::byframing, ""},
    {"length cuts the body", ok + "content-length: 3\r\n\r\nabcdef", TEnding::byframing, "abc"},
    {"length after more blanks", ok + "CONTENT-LENGTH:   4  \r\n\r\nabcdef", TEnding::byframing,
     "abcd"},
    {"length without a blank is none", ok + "Content-Length:3\r\n\r\nabcdef", TEnding::atclose,
     "abcdef"},
    {"length that is no integer", ok + "Content-Length: 3x\r\n\r\nabcdef", TEnding::atclose,
     "abcdef"},
    {"first length counts", ok + "Content-Length: 2\r\nContent-Length: 4\r\n\r\nabcdef",
     TEnding::byframing, "ab"},
    {"NUL bytes in the body", ok + "Content-Length: 3\r\n\r\na\0b"s, TEnding::byframing, "a\0b"s},
    {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n",
     TEnding::byframing, "hello world"},
    {"chunked wins over a length",
     ok + "Content-Length: 2\r\nTRANSFER-ENCODING: gzip, ChUnKeD\r\n\r\nA\r\n0123456789\r\n0\r\n",
     TEnding::byframing, "0123456789"},
    {"chunked with LF breaks", ok + "Transfer-Encoding: chunked\n\n3\nabc\n0\n", TEnding::byframing,
     "abc"},
    {"header lines ending in LF", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", TEnding::byframing,
     "ok"},
    {"header lines ending in CR", "HTTP/1.0 200 OK\rContent-Length: 2\r\rok", TEnding::byframing,
     "ok"},
    {"header lines ending in LF CR", "HTTP/1.0 200 OK\n\rContent-Length: 2\n\r\n\rok",
     TEnding::byframing, "ok"},
    {"other encodings are no chunks", ok + "Transfer-Encoding: gzip\r\n\r\n0\r\n", TEnding::atclose,
     "0\r\n"},
    {"nothing at all", "", TEnding::broken, ""},
    {"only empty lines", "\r\n\r\n", TEnding::broken, ""},
    {"close inside the status line", "HTTP/1.0 200", TEnding::broken, ""},
    {"close inside the header", ok + "Content-", TEnding::broken, ""},
    {"close before the empty line", ok + "Content-Length: 2\r\n", TEnding::broken, ""},
    {"body shorter than its length", ok + "Content-Length: 10\r\n\r\nshort", TEnding::broken, ""},
    {"no zero chunk", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", TEnding::broken, ""},
    {"chunk shorter than its size", ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nabc",
     TEnding::broken, ""},
    {"chunk size no number", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n",
     TEnding::broken, ""},
    {"chunk size too large", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab",
     TEnding::broken, ""},
    {"chunk data not followed by a break",
     ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n", TEnding::broken, ""},
};

// Feeds the reply in pieces of the given size (0: whole), then the close.
std::pair<TReplyStatus, TReplyStatus> play(TReplyReader &reader, const std::string &reply,
                                           std::size_t piece) {
    // An empty reply never enters the loop below, so the fresh reader's status is what gets
    // returned for it.
    TReplyStatus beforeclose = reader.status();
    if (piece == 0)
        piece = std::max<std::size_t>(reply.size(), 1);
    // Feeding goes on after the reader reports complete, so a finished reader has to hold its
    // status and body: with abcdef after a length of 3, single-byte pieces still deliver d, e and
    // f. substr shortens the last piece where needed.
    for (std::size_t i = 0; i < reply.size(); i += piece)
        beforeclose = reader.feed(std::string_view(reply).substr(i, piece));
    return {beforeclose, reader.finish()};
}

TEST(ReplyReader, FramingWhateverThePieces) {
    for (const TCase &c : cases) {
        // Pieces of one byte put a boundary between each CR and its LF and inside numbers and
        // header names; 2 and 7 shift the boundaries elsewhere.
        for (std::size_t piece : {0, 1, 2, 7}) {
            TReplyReader reader;
            const auto [beforeclose, afterclose] = play(reader, c.reply, piece);
            const std::string where = c.name + " in pieces of " + std::to_string(piece);
            switch (c.ending) {
            case TEnding::byframing:
                EXPECT_EQ(beforeclose, TReplyStatus::complete) << where;
                EXPECT_EQ(reader.body(), c.body) << where;
                break;
            case TEnding::atclose:
                EXPECT_EQ(beforeclose, TReplyStatus::needmore) << where;
                EXPECT_EQ(afterclose, TReplyStatus::complete) << where;
                EXPECT_EQ(reader.body(), c.body) << where;
                break;
            case TEnding::broken:
                // beforeclose is not compared, since a bad chunk size can show at once but a short
                // body only at the close.
                EXPECT_EQ(afterclose, TReplyStatus::broken) << where;
                break;
            }
        }
    }
}

TEST(ReplyReader, LimitOnHeaderAndBody) {
    struct Limited {
        std::string name;
        std::string reply;
        bool fits;
    };
    // Header and body are measured apart: the first row has 19 header bytes and 64 body bytes, 83
    // in all, and still fits a limit of 64. Chunk sizes add up, hexadecimal 20 and 21 being 32 +
    // 33 = 65.
    const Limited limited[] = {
        {"body at the limit", ok + "\r\n" + std::string(64, 'b'), true},
        {"body past the limit", ok + "\r\n" + std::string(65, 'b'), false},
        {"length past the limit", ok + "Content-Length: 65\r\n\r\n", false},
        {"length far past the limit", ok + "Content-Length: 99999999999999999999999\r\n\r\n",
         false},
        {"chunks past the limit",
         ok + "Transfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') + "\r\n21\r\n",
         false},
        {"header past the limit", ok + "X: " + std::string(80, 'h') + "\r\n\r\n", false},
        {"endless header line", ok + "X: " + std::string(80, 'h'), false},
    };
    for (const Limited &c : limited) {
        TReplyReader reader(64);
        reader.feed(c.reply);
        EXPECT_EQ(reader.finish() == TReplyStatus::complete, c.fits) << c.name;
    }
}

TEST(ReplyReader, NothingAfterTheEnd) {
    TReplyReader reader;
    EXPECT_EQ(reader.feed(ok + "Content-Length: 2\r\n\r\nab"), TReplyStatus::complete);
    // A complete reader ignores later bytes: neither its status nor its body changes.
    EXPECT_EQ(reader.feed("more"), TReplyStatus::complete);
    EXPECT_EQ(reader.finish(), TReplyStatus::complete);
    EXPECT_EQ(reader.body(), "ab");
}

} // namespace
