#pragma once

// The bytes of a little-endian MO file, for tests and fuzzers that build
// their own catalogues: the header, the tables of originals and translations
// as the caller gives them, then the string area.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a string lies: its length (without the NUL) and its offset in the file.
struct TMoString {
    std::uint32_t length, offset;
};

// The offset of the string area after the tables of count entries.
inline std::uint32_t mostrings(std::uint32_t count) {
    return 28 + 16 * count;
}

// originals and translations have one entry per string pair; strings is the
// string area, which starts at mostrings(originals.size()).
inline std::string mofile(const std::vector<TMoString> &originals,
                          const std::vector<TMoString> &translations, std::string_view strings) {
    std::string mo;
    const auto word = [&mo](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            mo += static_cast<char>(value >> (8 * i));
    };
    const auto count = static_cast<std::uint32_t>(originals.size());
    for (const std::uint32_t value : {0x950412DEu, 0u, count, 28u, 28 + 8 * count, 0u, 0u})
        word(value);
    for (const auto *table : {&originals, &translations})
        for (const TMoString &string : *table) {
            word(string.length);
            word(string.offset);
        }
    return mo.append(strings);
}
