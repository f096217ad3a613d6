/*
 * Decodes one UTF-8 sequence: the lead byte fixes the length, then the continuation bytes and the
 * finished code point are checked.
 */
#include "common/utf8sequence.h"

std::optional<TUtf8Sequence> utf8sequence(std::string_view bytes, std::size_t at) {
    // The index is not checked, so at must lie inside bytes.
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80)
        return TUtf8Sequence{byte, 1};
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (byte < 0xC2 || byte > 0xF4 || at + length > bytes.size())
        return std::nullopt;
    char32_t point = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        point = point << 6 | (next & 0x3F);
    }
    // E0 80 80 passes the loop but gives 0, below 0x800, so it is refused as overlong; ED A0 80
    // gives the surrogate 0xD800.
    const char32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    return TUtf8Sequence{point, length};
}
