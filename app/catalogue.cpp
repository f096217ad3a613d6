/*
 * Turns the bytes of a gettext catalogue into a map from context and id to translation. The text
 * form goes line by line through a TPoReader, which collects one entry at a time and moves it into
 * the map when the next entry begins or the text ends. The binary form is read through its offset
 * tables, with each position checked against the size before use. In both, one bad spot rejects
 * the whole catalogue, and the first of two entries with the same key stays.
 */
#include "app/catalogue.h"

#include "common/ascii.h"
#include "common/files.h"

#include <cctype>
#include <cstdint>

namespace {

// No catalogue of ours comes near this; a larger file is no catalogue.
constexpr std::size_t cataloguelimit = 16u << 20;
// Strings of a MO file may share their bytes; what they copy out may not
// grow past this many times the file.
constexpr std::uint64_t copyfactor = 16;

// One PO string literal, quotes included, with its C escapes resolved.
std::optional<std::string> unquote(std::string_view text) {
    // A lone quote is both first and last character, so the length is tested too.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A bare quote inside ends the literal early, so two literals on one line are refused.
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash right before the closing quote has nothing to escape: the inside of "abc\"
        // ends in the backslash.
        if (++i == text.size())
            return std::nullopt;
        const char e = text[i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case '\\':
        case '"':
        case '\'':
        case '?':
            out += e;
            break;
        // Takes one or two hex digits: \x4a gives 4 * 16 + 10 = 74, and in \x414 the last 4 stays
        // an ordinary character. The | 0x20 turns A-F into a-f first.
        case 'x': {
            int value = 0, digits = 0;
            while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   digits < 2) {
                const char h = text[++i];
                value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e < '0' || e > '7')
                return std::nullopt;
            // Up to three octal digits, the first already in e: \101 gives 1, then 8, then 65. A
            // digit 8 or 9 ends the number.
            int value = e - '0';
            for (int digits = 1;
                 digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits)
                value = value * 8 + (text[++i] - '0');
            out += static_cast<char>(value);
        }
    }
    return out;
}

// An absent field differs from an empty one: the header has an id that is present but empty, while
// an entry without any id is damaged.
struct TPoEntry {
    std::optional<std::string> context, id, plural, translation;
    bool fuzzy = false;
    bool started = false;
};

// Reads a PO file line by line, one step for each kind of line and each
// keyword; every step gives false when the catalogue is damaged there.
class TPoReader {
public:
    bool line(std::string_view line);
    std::optional<TCatalogue> finish();

private:
    bool comment(std::string_view line);
    bool continuation(std::string_view line);
    bool keywordline(std::string_view line);
    bool begin(std::string_view keyword);
    bool msgctxt(std::string value);
    bool msgid(std::string value);
    bool msgidplural(std::string value);
    bool msgstr(std::string_view keyword, std::string value);
    bool put(std::optional<std::string> &slot, std::string value);
    bool keep();

    TCatalogue catalogue;
    TPoEntry entry;
    bool fuzzynext = false;
    // Points into entry or at unused, and is null where no string may go on. When begin() resets
    // the entry, the keyword step after it sets this anew before a continuation can use it.
    std::string *current = nullptr; // the string that a continuation line extends
    std::string unused;             // where the plural forms after the first go
};

bool TPoReader::line(std::string_view line) {
    // A blank line ends the open string and drops a waiting fuzzy flag, but does not close the
    // entry; only the next entry or finish() does that.
    if (line.empty()) {
        current = nullptr;
        fuzzynext = false;
        return true;
    }
    if (line.front() == '#')
        return comment(line);
    if (line.front() == '"')
        return continuation(line);
    return keywordline(line);
}

// Flags apply to the entry that follows; obsolete entries and the
// previous-msgid lines are not read.
bool TPoReader::comment(std::string_view line) {
    if (line.starts_with("#,") && line.find("fuzzy") != std::string_view::npos)
        fuzzynext = true;
    // A quoted line right after a comment therefore counts as damage.
    current = nullptr;
    return true;
}

// Adds to the string opened last, so msgid "" followed by "Read " and "data" gives the id "Read
// data".
bool TPoReader::continuation(std::string_view line) {
    const auto piece = unquote(line);
    if (!current || !piece)
        return false;
    current->append(*piece);
    return true;
}

bool TPoReader::keywordline(std::string_view line) {
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return false;
    const std::string_view keyword = line.substr(0, blank);
    // The literal is checked before begin() runs, so a damaged line neither stores the entry
    // before it nor opens a new one.
    auto value = unquote(trimblanksandcr(line.substr(blank)));
    if (!value || !begin(keyword))
        return false;
    if (keyword == "msgctxt")
        return msgctxt(std::move(*value));
    if (keyword == "msgid")
        return msgid(std::move(*value));
    if (keyword == "msgid_plural")
        return msgidplural(std::move(*value));
    if (keyword == "msgstr" || keyword.starts_with("msgstr["))
        return msgstr(keyword, std::move(*value));
    return false;
}

// A context, or an id after a translation, starts the next entry.
bool TPoReader::begin(std::string_view keyword) {
    // A msgid without a translation before it does not close anything: it belongs to the context
    // just read, or is a second id, which msgid() refuses. A msgctxt after an id that has no
    // translation fails in keep().
    if ((keyword == "msgctxt" || (keyword == "msgid" && entry.translation)) && !keep())
        return false;
    // The flag is taken over at the first keyword only. One read while an entry is still open
    // waits here for the next entry.
    if (!entry.started) {
        entry.started = true;
        entry.fuzzy = fuzzynext;
        fuzzynext = false;
    }
    return true;
}

bool TPoReader::msgctxt(std::string value) {
    return !entry.context && !entry.id && put(entry.context, std::move(value));
}

bool TPoReader::msgid(std::string value) {
    return !entry.id && put(entry.id, std::move(value));
}

bool TPoReader::msgidplural(std::string value) {
    return entry.id && !entry.plural && put(entry.plural, std::move(value));
}

// Of the plural forms only the first is kept.
bool TPoReader::msgstr(std::string_view keyword, std::string value) {
    if (!entry.id)
        return false;
    const bool first = keyword == "msgstr" || keyword == "msgstr[0]";
    // Plain msgstr needs an entry without a plural and msgstr[0] one with it; the comparison is
    // true exactly for the two wrong-free pairings.
    if (first && (keyword == "msgstr[0]") == entry.plural.has_value())
        return !entry.translation && put(entry.translation, std::move(value));
    // Later forms are accepted only after msgstr[0]. Their text goes to unused, so that their
    // continuation lines have a place to go and do not lengthen the first form.
    if (keyword.starts_with("msgstr[") && entry.plural && entry.translation) {
        unused = std::move(value);
        current = &unused;
        return true;
    }
    return false;
}

// Opens the slot for continuation lines as well. It gives true so that the callers can chain it
// behind their order checks.
bool TPoReader::put(std::optional<std::string> &slot, std::string value) {
    slot = std::move(value);
    current = &*slot;
    return true;
}

// Adds a finished entry; false when it is incomplete.
bool TPoReader::keep() {
    if (!entry.started)
        return true;
    // Completeness is checked before the fuzzy flag, so a fuzzy entry without a translation still
    // makes the catalogue damaged.
    if (!entry.id || !entry.translation)
        return false;
    // An empty id is the header. An entry skipped here is still reset below, so nothing of it
    // reaches the next one.
    if (!entry.fuzzy && !entry.id->empty() && !entry.translation->empty())
        catalogue.emplace(std::pair(entry.context.value_or(""), *entry.id), *entry.translation);
    entry = TPoEntry();
    return true;
}

std::optional<TCatalogue> TPoReader::finish() {
    // The last entry has no successor to close it, so it is stored here. The map is moved out, so
    // a reader serves one text.
    if (!keep())
        return std::nullopt;
    return std::move(catalogue);
}

} // namespace

std::optional<TCatalogue> parsepo(std::string_view text) {
    TPoReader reader;
    std::size_t start = 0;
    // The <= lets a last line without a line break through, and after a final break one empty
    // line, which does no harm. Then start is size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (!reader.line(trimblanksandcr(text.substr(start, end - start))))
            return std::nullopt;
        start = end + 1;
    }
    return reader.finish();
}

std::optional<TCatalogue> parsemo(std::string_view bytes) {
    // The header words read below end at byte 20, so count and both table offsets can be used
    // without a test of their own.
    if (bytes.size() < 20)
        return std::nullopt;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    // The number 0x950412DE opens a MO file; the order of its bytes tells the byte order of all
    // the other words.
    const bool little = byte(0) == 0xDE && byte(1) == 0x12 && byte(2) == 0x04 && byte(3) == 0x95;
    const bool big = byte(0) == 0x95 && byte(1) == 0x04 && byte(2) == 0x12 && byte(3) == 0xDE;
    if (!little && !big)
        return std::nullopt;
    // Positions are 64 bits wide, so a table offset near 4 GiB plus 8 * i cannot wrap round and
    // pass the size check.
    const auto word = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > bytes.size())
            return std::nullopt;
        const auto i = static_cast<std::size_t>(at);
        return little ? byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24
                      : byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
    };
    const auto revision = word(4), count = word(8), originals = word(12), translations = word(16);
    // The upper half of the revision is the major number; 0 and 1 are read.
    if (!revision || (*revision >> 16) > 1)
        return std::nullopt;
    // Each table row is a length and an offset of 4 bytes each: with the table at 28, string 2 has
    // its length at 44 and its offset at 48.
    const auto string = [&](std::uint64_t table,
                            std::uint32_t i) -> std::optional<std::string_view> {
        const auto length = word(table + 8ull * i), offset = word(table + 8ull * i + 4);
        if (!length || !offset || std::uint64_t(*offset) + *length > bytes.size())
            return std::nullopt;
        return bytes.substr(*offset, *length);
    };
    TCatalogue catalogue;
    std::uint64_t copied = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = string(*originals, i), value = string(*translations, i);
        if (!key || !value)
            return std::nullopt;
        // Counted before anything is copied: a file of 100 bytes may give at most 1600 bytes of
        // keys and values together.
        copied += key->size() + value->size();
        if (copied > copyfactor * bytes.size())
            return std::nullopt;
        // A key is "context EOT id", the id followed by NUL and its plural.
        std::string_view id = key->substr(0, key->find('\0'));
        std::string context;
        // "menu", EOT, "Open" splits into the context "menu" and the id "Open"; a key without EOT
        // has the empty context.
        if (const auto eot = id.find('\x04'); eot != std::string_view::npos) {
            context = id.substr(0, eot);
            id.remove_prefix(eot + 1);
        }
        const std::string_view first = value->substr(0, value->find('\0'));
        if (!id.empty() && !first.empty())
            catalogue.emplace(std::pair(context, std::string(id)), std::string(first));
    }
    return catalogue;
}

std::optional<TCatalogue> readcatalogue(const std::string &path) {
    const auto content = readwhole(path, cataloguelimit);
    // An empty file would pass parsepo() as a catalogue without entries and end the search for a
    // better one, so it counts as nothing.
    if (!content || content->empty())
        return std::nullopt;
    if (path.ends_with(".po"))
        return parsepo(*content);
    if (path.ends_with(".mo"))
        return parsemo(*content);
    return std::nullopt;
}
