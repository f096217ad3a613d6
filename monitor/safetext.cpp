/*
 * Repairs and shortens UTF-8 text; cututf8 counts on input that validutf8 has already repaired.
 */
#include "monitor/safetext.h"

#include "common/utf8sequence.h"

std::string validutf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto sequence = utf8sequence(bytes, i);
        if (!sequence) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid sequence right behind a bad byte is kept.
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
    // For "aé" and a limit of 2 the cut falls inside é and moves back to 1.
    std::size_t cut = limit;
    // Back to the start of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}
