#include "monitor/core/safetext.h"

#include "common/readorder.h"
#include "common/utf8sequence.h"

#include <algorithm>
#include <cctype>

std::string validutf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto sequence = utf8sequence(bytes, i);
        if (!sequence) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, sequence->length));
            i += sequence->length;
        }
    }
    return out;
}

std::string_view cututf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    // Back to the start of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The UID percent-encoded, every byte or only those that need it; '%'
// marks where two hex digits of either case stand.
std::string encoded(std::string_view uid, bool everybyte) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : uid) {
        const auto byte = static_cast<unsigned char>(c);
        if (!everybyte && unreserved(byte)) {
            out += c;
            continue;
        }
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Whether the form stands in the text at pos; after a '%' of the form, hex
// digits match in either case.
bool standsat(std::string_view text, std::size_t pos, std::string_view form, bool encodedform) {
    if (pos + form.size() > text.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char want = form[i], have = text[pos + i];
        const bool hexdigit =
            encodedform && i >= 1 && (form[i - 1] == '%' || (i >= 2 && form[i - 2] == '%'));
        if (hexdigit ? std::toupper(static_cast<unsigned char>(have)) != want : have != want)
            return false;
    }
    return true;
}

} // namespace

std::string withoutuid(std::string_view text, std::string_view uid) {
    if (uid.empty())
        return std::string(text);
    const std::string forms[] = {std::string(uid), encoded(uid, true), encoded(uid, false)};
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        // Every form begins with the UID's first byte or with a '%'.
        const std::size_t at = std::min(text.find(uid.front(), pos), text.find('%', pos));
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(pos, at - pos));
        pos = at;
        bool masked = false;
        for (std::size_t f = 0; f < std::size(forms) && !masked; ++f)
            if (standsat(text, pos, forms[f], f > 0)) {
                out += "***";
                pos += forms[f].size();
                masked = true;
            }
        if (!masked)
            out += text[pos++];
    }
    out.append(text.substr(pos));
    return out;
}

std::string displaytext(std::string_view text) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8sequence(text, i);
        const char32_t point = sequence ? sequence->point : 0xFFFD;
        const bool control = (point < 0x20 && point != '\t') || (point >= 0x7F && point <= 0x9F) ||
                             reordering(point);
        if (!sequence || control)
            out += replacement;
        else
            out.append(text.substr(i, sequence->length));
        i += sequence ? sequence->length : 1;
    }
    return out;
}

std::string printabletext(std::string_view text) {
    constexpr std::size_t shown = 1024;
    std::string out = displaytext(text);
    // Every code point is whole now: the cut counts the bytes that start one.
    std::size_t points = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++points == shown + 1) {
            // More than shown: the first shown - 1 and an ellipsis.
            std::size_t cut = i;
            do
                --cut;
            while ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80);
            return out.substr(0, cut) + "\xE2\x80\xA6";
        }
    return out;
}
