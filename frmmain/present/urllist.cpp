/*
 * Keeps a sorted list of texts and completes typed text from it. Ordering goes through widen,
 * upper and the locale's collation, whereas find compares bytes, so two entries may compare equal
 * and still be told apart by find. The binary search in place needs a list ordered under the
 * locale now in force; changing the locale while entries are held would break it.
 */
#include "frmmain/present/urllist.h"

#include "common/splitlines.h"
#include "common/utf8sequence.h"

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
        const auto sequence = utf8sequence(text, i);
        if (!sequence) {
            // A lone byte 0xE9 becomes U+DCE9. Without the cast to unsigned char, a negative char
            // would land below 0xDC00.
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(sequence->point);
        i += sequence->length;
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
        // With 62 entries and five lines, two go in, the rest are dropped and the result is still
        // true. Only the whole text was looked up before, so a line equal to an entry is entered
        // again.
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
    // The cursor counts characters, so it is held against the widened length and not the number of
    // bytes.
    if (typed.empty() || cursor == 0 || cursor != typed.size() || entries.empty())
        return std::nullopt;
    const std::wstring prefix = upper(typed);
    for (const std::string &entry : entries) {
        const std::wstring wide = widen(entry);
        // Typed "ro" with the cursor at 2 matches "Room" and gives start 2 and length 2. upper
        // maps one character to one, so lengths hold.
        if (wide.size() >= cursor && upper(wide.substr(0, cursor)) == prefix)
            return TCompletion{entry, cursor, wide.size() - cursor};
    }
    return std::nullopt;
}
