/*
 * Gives window texts through one process-wide translator; with none installed, or when it answers
 * with an empty string, the English text is returned.
 */
#include "common/messages.h"

namespace {

TMessageTranslator &installed() {
    static TMessageTranslator translator;
    return translator;
}

} // namespace

void settranslator(TMessageTranslator translator) {
    installed() = std::move(translator);
}

std::string message(const TMessage &text) {
    if (installed()) {
        std::string translated = installed()(text);
        if (!translated.empty())
            return translated;
    }
    return std::string(text.text);
}
