#pragma once

#include "app/catalogue.h"

#include <QTranslator>

#include <string>
#include <vector>

// Serves the texts of a gettext catalogue to Qt: an entry is found by its
// msgctxt, which Qt passes as the disambiguation, and its msgid, the source
// text.
class TTranslator : public QTranslator {
    Q_OBJECT

public:
    explicit TTranslator(TCatalogue catalogue, QObject *parent = nullptr);
    QString translate(const char *context, const char *sourcetext,
                      const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return catalogue.empty(); }

private:
    TCatalogue catalogue;
};

// Chooses the language from the command line and the environment, looks for
// its catalogue and, when one is found, installs it for the window's texts
// and messages. Call it once the application object exists.
void installtranslation(int argc, char **argv);

// Installs Qt's own catalogue (qtbase) for the first of the languages that
// has one; false when none has.
bool installqtcatalogue(const std::vector<std::string> &languages);

// Installs the catalogue: Qt's texts through a TTranslator, the program's
// messages through the same translator.
void installcatalogue(TCatalogue catalogue);
