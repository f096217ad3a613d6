#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One kept line of a section: a comment (the whole trimmed line in value) or
// a key. A line without "=" is a key without a name, which never matches.
// The texts belong to the section and stay valid until it changes.
struct TIniEntry {
    bool comment = false;
    std::string_view name;
    std::string_view value;
    std::size_t line = 0; // from 1 where it was read, 0 for one set later
    // Lines are where an entry came from, not part of it.
    bool operator==(const TIniEntry &other) const {
        return comment == other.comment && name == other.name && value == other.value;
    }
};

// A section and its lines. The texts of all its lines stand in one piece, so
// a section of many short lines costs little more than the lines themselves.
class TIniSection {
public:
    explicit TIniSection(std::string name, std::size_t line = 0)
        : name(std::move(name)), line(line) {}

    std::string name; // as it stood between the brackets
    std::size_t line; // of the header, from 1; 0 for a section added later

    std::size_t size() const { return spans.size(); }
    TIniEntry entry(std::size_t i) const;
    void add(bool comment, std::string_view name, std::string_view value, std::size_t line = 0);
    void setvalue(std::size_t i, std::string_view value);
    // Room for that many lines of that many bytes in all.
    void reserve(std::size_t lines, std::size_t bytes);

    bool operator==(const TIniSection &other) const;

private:
    struct TSpan {
        std::uint32_t name, namelength, value, valuelength, line;
        bool comment;
    };
    std::uint32_t append(std::string_view text);
    std::string bytes;
    std::vector<TSpan> spans;
};

// An INI file as far as a rewrite keeps it: a byte-order mark, the block of
// lines before the first section from its first comment on, and the sections.
struct TIniFile {
    bool bom = false;
    std::vector<std::string> leading;
    std::vector<TIniSection> sections;
    bool operator==(const TIniFile &) const = default;
};

// Reads a settings file of at most a few MiB, in time linear in its size.
TIniFile parseini(std::string_view text);

// The value of the first key of that name in the first section of that name,
// both compared ignoring the case of A to Z; the empty text when missing.
std::string inivalue(const TIniFile &file, std::string_view section, std::string_view key);

// Sets the first such key in place, or adds it at the end of the section,
// adding the section at the end of the file when it is missing.
void setinivalue(TIniFile &file, std::string_view section, std::string_view key,
                 std::string_view value);

// The file's bytes: one line feed after every line, one empty line between
// two sections. A value is written up to its first CR or LF.
std::string writeini(const TIniFile &file);
