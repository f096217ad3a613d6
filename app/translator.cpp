/*
 * Connects a loaded catalogue to Qt's translation lookup and sends the program's own messages
 * through the same lookup. The application object has to exist first, as it owns the translators
 * and supplies the program's folder.
 */
#include "app/translator.h"

#include "frmmain/utf8.h"

#include "app/language.h"
#include "common/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cstdlib>

#ifndef DA7DARUZ_PREFIX
#define DA7DARUZ_PREFIX "/usr/local"
#endif

TTranslator::TTranslator(TCatalogue catalogue, QObject *parent)
    : QTranslator(parent), catalogue(std::move(catalogue)) {}

QString TTranslator::translate(const char *, const char *sourcetext, const char *disambiguation,
                               int) const {
    if (!sourcetext)
        return {};
    // A missing disambiguation is looked up as the empty context, the same key the parsers give an
    // entry without one.
    const auto found = catalogue.find({disambiguation ? disambiguation : "", sourcetext});
    // A null string tells Qt that nothing was found, so it asks the other translators and then
    // falls back to the source text.
    return found == catalogue.end() ? QString() : fromutf8(found->second);
}

void installcatalogue(TCatalogue catalogue) {
    QCoreApplication::installTranslator(
        new TTranslator(std::move(catalogue), QCoreApplication::instance()));
    // The message name is passed as the disambiguation, so it must equal the msgctxt; TTranslator
    // ignores "frmmain".
    settranslator([](const TMessage &text) {
        return toutf8(QCoreApplication::translate("frmmain", std::string(text.text).c_str(),
                                                  std::string(text.name).c_str()));
    });
}

bool installqtcatalogue(const std::vector<std::string> &languages) {
    const QString place = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const std::string &language : languages) {
        auto *qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(QStringLiteral("qtbase_") + fromutf8(language), place)) {
            QCoreApplication::installTranslator(qt);
            return true;
        }
        delete qt;
    }
    return false;
}

void installtranslation(int argc, char **argv) {
    const auto languages =
        languagecandidates(argc, argv, [](const char *name) { return std::getenv(name); });
    // The toolkit's own texts (context menus, dialog buttons) follow too.
    installqtcatalogue(languages);
    const std::string exedir = toutf8(QCoreApplication::applicationDirPath());
    if (auto catalogue = findcatalogue(languages, exedir, DA7DARUZ_PREFIX))
        installcatalogue(std::move(*catalogue));
}
