#include "app/catalogue.h"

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
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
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

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

struct TPoEntry {
    std::optional<std::string> context, id, plural, translation;
    bool fuzzy = false;
    bool started = false;
};

// Adds a finished entry; false when it is incomplete.
bool keep(TPoEntry &entry, TCatalogue &catalogue) {
    if (!entry.started)
        return true;
    if (!entry.id || !entry.translation)
        return false;
    if (!entry.fuzzy && !entry.id->empty() && !entry.translation->empty())
        catalogue.emplace(std::pair(entry.context.value_or(""), *entry.id), *entry.translation);
    entry = TPoEntry();
    return true;
}

} // namespace

std::optional<TCatalogue> parsepo(std::string_view text) {
    TCatalogue catalogue;
    TPoEntry entry;
    bool fuzzynext = false;
    std::string *current = nullptr; // the string that a continuation line extends
    std::string unused;             // where the plural forms after the first go
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            current = nullptr;
            fuzzynext = false;
            continue;
        }
        if (line.front() == '#') {
            // Flags apply to the entry that follows; obsolete entries and
            // the previous-msgid lines are not read.
            if (line.starts_with("#,") && line.find("fuzzy") != std::string_view::npos)
                fuzzynext = true;
            current = nullptr;
            continue;
        }
        if (line.front() == '"') {
            const auto piece = unquote(line);
            if (!current || !piece)
                return std::nullopt;
            current->append(*piece);
            continue;
        }
        const auto blank = line.find_first_of(" \t");
        if (blank == std::string_view::npos)
            return std::nullopt;
        const std::string_view keyword = line.substr(0, blank);
        const auto value = unquote(trim(line.substr(blank)));
        if (!value)
            return std::nullopt;
        if (keyword == "msgctxt" || (keyword == "msgid" && entry.translation)) {
            if (!keep(entry, catalogue))
                return std::nullopt;
        }
        if (!entry.started) {
            entry.started = true;
            entry.fuzzy = fuzzynext;
            fuzzynext = false;
        }
        std::optional<std::string> *slot = nullptr;
        if (keyword == "msgctxt" && !entry.context && !entry.id)
            slot = &entry.context;
        else if (keyword == "msgid" && !entry.id)
            slot = &entry.id;
        else if (keyword == "msgid_plural" && entry.id && !entry.plural)
            slot = &entry.plural;
        else if ((keyword == "msgstr" || keyword.starts_with("msgstr[")) && entry.id) {
            // Of the plural forms only the first is kept.
            if ((keyword == "msgstr[0]") == entry.plural.has_value() &&
                (keyword == "msgstr" || keyword == "msgstr[0]")) {
                if (entry.translation)
                    return std::nullopt;
                slot = &entry.translation;
            } else if (keyword.starts_with("msgstr[") && entry.plural && entry.translation) {
                unused = *value;
                current = &unused;
                continue;
            }
        }
        if (!slot)
            return std::nullopt;
        *slot = *value;
        current = &**slot;
    }
    if (!keep(entry, catalogue))
        return std::nullopt;
    return catalogue;
}

std::optional<TCatalogue> parsemo(std::string_view bytes) {
    if (bytes.size() < 20)
        return std::nullopt;
    const auto byte = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
    };
    const bool little = byte(0) == 0xDE && byte(1) == 0x12 && byte(2) == 0x04 && byte(3) == 0x95;
    const bool big = byte(0) == 0x95 && byte(1) == 0x04 && byte(2) == 0x12 && byte(3) == 0xDE;
    if (!little && !big)
        return std::nullopt;
    const auto word = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
        if (at + 4 > bytes.size())
            return std::nullopt;
        const auto i = static_cast<std::size_t>(at);
        return little ? byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24
                      : byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
    };
    const auto revision = word(4), count = word(8), originals = word(12), translations = word(16);
    if (!revision || (*revision >> 16) > 1)
        return std::nullopt;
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
        copied += key->size() + value->size();
        if (copied > copyfactor * bytes.size())
            return std::nullopt;
        // A key is "context EOT id", the id followed by NUL and its plural.
        std::string_view id = key->substr(0, key->find('\0'));
        std::string context;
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
    if (!content || content->empty())
        return std::nullopt;
    if (path.ends_with(".po"))
        return parsepo(*content);
    if (path.ends_with(".mo"))
        return parsemo(*content);
    return std::nullopt;
}
