/*
 * Copies a text sequence by sequence, replacing reordering controls; a byte that starts no
 * sequence is copied alone.
 */
#include "common/readorder.h"

#include "common/utf8sequence.h"

std::string inwrittenorder(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8sequence(text, i);
        // Control and replacement both take three bytes, so the length stays.
        if (sequence && reordering(sequence->point))
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, sequence ? sequence->length : 1));
        i += sequence ? sequence->length : 1;
    }
    return out;
}
