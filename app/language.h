#pragma once

#include "app/catalogue.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The languages to look for, most specific first: the value after "--LANG",
// "-l" or "--lang" on the command line, else the first of LANG, LC_ALL and
// LC_MESSAGES that is set; "hu_HU.UTF-8" gives "hu_HU", then "hu".
std::vector<std::string>
languagecandidates(int argc, const char *const *argv,
                   const std::function<const char *(const char *)> &environment);

// Where a catalogue for the language may be, in the order they are tried:
// beside the program, in its "languages" and "locale" folders, in
// /usr/share/locale/<language>/LC_MESSAGES and, when the install prefix is
// another, in <prefix>/share/locale/<language>/LC_MESSAGES; ".po" before ".mo"
// in each place.
std::vector<std::string> catalogueplaces(const std::string &exedir, const std::string &language,
                                         const std::string &prefix);

// The first catalogue that can be read, trying every place for the first
// language before the next language.
std::optional<TCatalogue> findcatalogue(const std::vector<std::string> &languages,
                                        const std::string &exedir, const std::string &prefix);
