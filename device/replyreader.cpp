/*
 * Reads a reply piece by piece: feed adds bytes to pending, and advance runs the step of the
 * current phase over them until the reply is complete or broken or more bytes are needed. A line
 * is taken only once its break has arrived, so reads may split a reply at any byte. The end of the
 * header picks the framing, and body bytes then move from pending to content. A final state
 * sticks. finish must follow the peer's close, the only end of a body without length or chunks.
 */
#include "device/replyreader.h"

#include "common/ascii.h"

#include <algorithm>
#include <charconv>

namespace {

bool containsnocase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startswithignoringcase(text.substr(i), word))
            return true;
    return false;
}

// The number after the first blank of the line, up to the next blank.
int statuscode(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    std::string_view number = line.substr(blank + 1);
    number = number.substr(0, number.find(' '));
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "HTTP/1.1 200 OK" gives 200; a code such as "20x" gives 0, as the digits must fill the whole
    // word.
    return error == std::errc() && end == number.data() + number.size() ? value : 0;
}

// A value that is no integer is no length; one too large for 64 bits is
// taken as the largest, which no reply may reach anyway.
std::optional<std::uint64_t> contentlength(std::string_view line) {
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view number = trimblanks(line.substr(blank + 1));
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    return error == std::errc() ? value : UINT64_MAX;
}

} // namespace

TReplyStatus TReplyReader::feed(std::string_view bytes) {
    if (state != TReplyStatus::needmore)
        return state;
    // Waiting until half the buffer is consumed means no more bytes move than are dropped: of 100
    // bytes with pos at 60, 40 move. scanned indexes pending too, so it shifts along.
    if (pos > 0 && pos >= pending.size() / 2) {
        pending.erase(0, pos);
        scanned = scanned > pos ? scanned - pos : 0;
        pos = 0;
    }
    pending.append(bytes);
    return advance();
}

TReplyStatus TReplyReader::finish() {
    if (state != TReplyStatus::needmore)
        return state;
    closed = true;
    advance();
    // Whatever still waits for bytes now never gets them.
    return state == TReplyStatus::needmore ? done(TReplyStatus::broken) : state;
}

TReplyStatus TReplyReader::advance() {
    while (state == TReplyStatus::needmore) {
        const TPhase phasebefore = phase;
        const std::size_t posbefore = pos;
        const char partnerbefore = partner;
        TReplyStatus result = TReplyStatus::needmore;
        switch (phase) {
        case TPhase::start:
            result = firstline();
            break;
        case TPhase::statusline:
        case TPhase::statusafter100:
            result = statusline();
            break;
        case TPhase::header:
            result = headerline();
            break;
        case TPhase::lengthbody:
        case TPhase::chunkdata:
            result = takebody(left);
            break;
        case TPhase::chunksize:
            result = chunksize();
            break;
        case TPhase::chunkend:
            result = chunkend();
            break;
        case TPhase::closebody:
            result = closebody();
            break;
        }
        if (result != TReplyStatus::needmore)
            return done(result);
        // A changed phase, pos or partner may let the next step run on bytes already here, as
        // chunksize does for chunkdata. With none changed, only new bytes or the close can help.
        if (phase == phasebefore && pos == posbefore && partner == partnerbefore)
            break;
    }
    return state;
}

bool TReplyReader::swallowpartner() {
    // CR LF and LF CR each count as one break, even when split between reads. The next byte
    // settles it: the partner is skipped, any other byte stays as data. So "\n\n" is two breaks.
    if (partner && pos < pending.size()) {
        if (pending[pos] == partner)
            ++pos;
        partner = 0;
    }
    return !partner || closed;
}

void TReplyReader::skiplinebreaks() {
    while (pos < pending.size() && (pending[pos] == '\r' || pending[pos] == '\n'))
        ++pos;
    partner = 0;
}

std::optional<std::string_view> TReplyReader::takeline() {
    if (!swallowpartner())
        return std::nullopt;
    // takebody and swallowpartner can move pos past scanned, so the search starts at the later of
    // the two. A line arriving in pieces is not searched again from its start.
    const std::size_t from = std::max(pos, scanned);
    const std::size_t end = findlinebreak(pending, from);
    if (end == std::string::npos) {
        scanned = pending.size();
        // The caller sees only an empty result here, but pastlimit has set state, and that is what
        // advance returns.
        if (available() > limit)
            pastlimit();
        return std::nullopt;
    }
    const std::string_view line(pending.data() + pos, end - pos);
    partner = pending[end] == '\r' ? '\n' : '\r';
    pos = scanned = end + 1;
    swallowpartner();
    return line;
}

TReplyStatus TReplyReader::firstline() {
    skiplinebreaks();
    if (available() == 0)
        return closed ? TReplyStatus::broken : TReplyStatus::needmore;
    const std::string_view rest(pending.data() + pos, available());
    constexpr std::string_view mark = "http/";
    const std::size_t n = std::min(mark.size(), rest.size());
    // Only what has arrived is compared: "HT" may still become the mark, so the phase stays. Text
    // that cannot match is a reply without header and goes to the body, as "HT" does if the
    // connection closes there.
    if (!startswithignoringcase(rest.substr(0, n), mark.substr(0, n))) {
        phase = TPhase::closebody;
    } else if (n == mark.size()) {
        phase = TPhase::statusline;
    } else if (closed) {
        phase = TPhase::closebody;
    }
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::statusline() {
    if (phase == TPhase::statusafter100)
        skiplinebreaks();
    const auto line = takeline();
    if (!line)
        return TReplyStatus::needmore;
    headerbytes += line->size() + 1;
    code = statuscode(*line);
    // Only a first 100 is skipped; a second one goes on to the header like any other code.
    phase = code == 100 && phase == TPhase::statusline ? TPhase::statusafter100 : TPhase::header;
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::headerline() {
    const auto line = takeline();
    if (!line)
        return TReplyStatus::needmore;
    headerbytes += line->size() + 1;
    if (headerbytes > limit)
        return pastlimit();
    if (line->empty())
        return endofheader();
    if (startswithignoringcase(*line, "content-length:") && !length)
        length = contentlength(*line);
    else if (startswithignoringcase(*line, "transfer-encoding:") &&
             containsnocase(line->substr(18), "chunked"))
        chunked = true;
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::endofheader() {
    if (code == 204 || code == 304)
        return TReplyStatus::complete;
    if (chunked) {
        phase = TPhase::chunksize;
    } else if (length) {
        // Checked before the reserve below, so a huge announced length allocates nothing.
        if (*length > limit)
            return pastlimit();
        if (*length == 0)
            return TReplyStatus::complete;
        left = *length;
        content.reserve(static_cast<std::size_t>(*length));
        phase = TPhase::lengthbody;
    } else {
        phase = TPhase::closebody;
    }
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::chunksize() {
    const auto line = takeline();
    if (!line)
        return TReplyStatus::needmore;
    const std::string_view text = trimblanks(*line);
    std::uint64_t size = 0;
    // The size is hexadecimal: "1A;x=y" gives 26, and what follows the semicolon is ignored.
    // "0x1A" reads as 0 with "x1A" left over, which is broken.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size, 16);
    const std::string_view after = trimblanks({end, text.data() + text.size()});
    if (error != std::errc() || (!after.empty() && !after.starts_with(';')))
        return TReplyStatus::broken;
    if (size == 0)
        return TReplyStatus::complete;
    // content never exceeds limit, so the subtraction cannot wrap, while adding a size near 2^64
    // to content.size() could.
    if (size > limit - content.size())
        return pastlimit();
    left = size;
    phase = TPhase::chunkdata;
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::chunkend() {
    const auto line = takeline();
    if (!line)
        return TReplyStatus::needmore;
    // The break after the data reads as an empty line. With size 3 and data "abcd", the "d" is
    // left here and the reply is broken.
    if (!line->empty())
        return TReplyStatus::broken;
    phase = TPhase::chunksize;
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::takebody(std::uint64_t &wanted) {
    // The LF of a CR LF that ended the line before may still be on its way; taking bytes before
    // that is settled would put it into the body.
    if (!swallowpartner())
        return TReplyStatus::needmore;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, available()));
    content.append(pending, pos, n);
    pos += n;
    wanted -= n;
    if (wanted > 0)
        return closed ? TReplyStatus::broken : TReplyStatus::needmore;
    if (phase == TPhase::lengthbody)
        return TReplyStatus::complete;
    phase = TPhase::chunkend;
    return TReplyStatus::needmore;
}

TReplyStatus TReplyReader::closebody() {
    if (!swallowpartner())
        return TReplyStatus::needmore;
    if (content.size() + available() > limit)
        return pastlimit();
    content.append(pending, pos, available());
    pos = pending.size();
    return closed ? TReplyStatus::complete : TReplyStatus::needmore;
}
