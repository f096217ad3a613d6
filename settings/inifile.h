#pragma once

#include <string>
#include <string_view>
#include <vector>

// One kept line of a section: a comment (the whole trimmed line in value) or
// a key. A line without "=" is a key without a name, which never matches.
struct TIniEntry {
    bool comment = false;
    std::string name;
    std::string value;
    bool operator==(const TIniEntry &) const = default;
};

struct TIniSection {
    std::string name; // as it stood between the brackets
    std::vector<TIniEntry> entries;
    bool operator==(const TIniSection &) const = default;
};

// An INI file as far as a rewrite keeps it: a byte-order mark, the block of
// lines before the first section from its first comment on, and the sections.
struct TIniFile {
    bool bom = false;
    std::vector<std::string> leading;
    std::vector<TIniSection> sections;
    bool operator==(const TIniFile &) const = default;
};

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
