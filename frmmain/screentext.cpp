/*
 * Shortens a long text by stepping through it in code points, counting a surrogate pair as one.
 */
#include "frmmain/screentext.h"

QString screentext(const QString &text) {
    constexpr qsizetype limit = 1024;
    // A text never has fewer UTF-16 units than code points, so this one is within the limit.
    if (text.size() <= limit)
        return text;
    const auto next = [&](qsizetype at) {
        return at +
               (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()
                    ? 2
                    : 1);
    };
    qsizetype cut = 0;
    for (qsizetype points = 0; points < limit - 1; ++points)
        cut = next(cut);
    // Within the limit after all when at most one code point follows.
    if (cut == text.size() || next(cut) == text.size())
        return text;
    return text.left(cut) + QStringLiteral("\u2026");
}
