/*
 * Keeps URLs sorted without regard to case and completes typed text from a list of them. Ordering
 * turns UTF-8 bytes into wide characters, upper-cases them and compares them by the locale's
 * collation, so it depends on the locale in force. Insertion finds its place by binary search,
 * which needs the entries sorted by that same comparison; exact lookup compares bytes instead.
 */
#include "frmmain/urllist.h"

#include "common/splitlines.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <limits>

namespace {

// UTF-8 to code points whatever the locale; a byte that starts no valid
// sequence stands for itself in the range U+DC80..U+DCFF.
std::wstring widen(std::string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes 80 to C1 also get length 2 here; the test of valid below refuses them as lead
        // bytes.
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        char32_t point = length == 1   ? byte
                         : length == 2 ? byte & 0x1F
                         : length == 3 ? byte & 0x0F
                                       : byte & 0x07;
        // A sequence cut off by the end of the text is refused here, before the loop would read
        // past it.
        bool valid = (byte < 0x80 || byte >= 0xC2) && byte <= 0xF4 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each further byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
            point = point << 6 | (next & 0x3F);
        }
        // Refuses overlong forms: E0 80 80 would decode to 0, below 0x800. Two bytes need no
        // bound, as a lead of C2 already gives at least 0x80.
        const char32_t lowest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        valid = valid && point >= lowest && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
        if (!valid) {
            // Encoded surrogates are refused above, so this range holds stray bytes alone. Only
            // one byte is skipped, and decoding resumes at the next.
            out += static_cast<wchar_t>(0xDC00 + byte);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(point);
        i += length;
    }
    return out;
}

std::wstring upper(std::wstring text) {
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

} // namespace

int compareurls(std::string_view a, std::string_view b) {
    return std::wcscoll(upper(widen(a)).c_str(), upper(widen(b)).c_str());
}

// Gives the first entry not below the text, so a new text goes in front of those it ties with.
std::vector<std::string>::iterator TUrlList::place(std::string_view text) {
    return std::lower_bound(items.begin(), items.end(), text,
                            [](const std::string &entry, std::string_view value) {
                                return compareurls(entry, value) < 0;
                            });
}

void TUrlList::insert(std::string_view text) {
    items.insert(place(text), std::string(text));
}

bool TUrlList::fill(std::string_view text) {
    if (items.size() >= capacity)
        return false;
    // Entries that compare equal stand together, the first where the text
    // would go.
    const auto at = place(text);
    // A text differing from an entry only in case is refused here; add looks for the exact bytes
    // and would take it.
    if (at != items.end() && compareurls(*at, text) == 0)
        return false;
    items.insert(at, std::string(text));
    return true;
}

bool TUrlList::add(std::string_view text) {
    if (find(text) || items.size() >= capacity)
        return false;
    // A typed or pasted text has no line limit of its own.
    const auto lines = splitlines(std::string(text), std::numeric_limits<std::size_t>::max());
    if (!lines)
        return false;
    for (const std::string_view line : *lines) {
        // When the list fills partway, the remaining lines are dropped and the result is still
        // true.
        if (items.size() >= capacity)
            break;
        insert(line);
    }
    return true;
}

std::optional<std::size_t> TUrlList::find(std::string_view text) const {
    const auto found = std::find(items.begin(), items.end(), text);
    if (found == items.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - items.begin());
}

std::optional<TCompletion> completeurl(std::string_view text, std::size_t cursor,
                                       const std::vector<std::string> &entries) {
    const std::wstring typed = widen(text);
    if (typed.empty() || cursor == 0 || cursor != typed.size() || entries.empty())
        return std::nullopt;
    const std::wstring prefix = upper(typed);
    for (const std::string &entry : entries) {
        const std::wstring wide = widen(entry);
        if (wide.size() >= cursor && upper(wide.substr(0, cursor)) == prefix)
            return TCompletion{entry, cursor, wide.size() - cursor};
    }
    return std::nullopt;
}
