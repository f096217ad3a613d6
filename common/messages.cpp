#include "common/messages.h"

namespace {

TTranslator &installed() {
    static TTranslator translator;
    return translator;
}

} // namespace

void settranslator(TTranslator translator) {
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
