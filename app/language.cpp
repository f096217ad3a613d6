/*
 * Derives language names from the arguments or the environment, builds the file paths where each
 * may have a catalogue, and gives back the first one that reads well. The environment comes in as
 * a function, so the choice does not depend on the process's own variables.
 */
#include "app/language.h"

#include <string_view>

std::vector<std::string>
languagecandidates(int argc, const char *const *argv,
                   const std::function<const char *(const char *)> &environment) {
    std::string value;
    // An option that stands last has no value and is passed over; an empty value lets the search
    // go on.
    for (int i = 1; i + 1 < argc && value.empty(); ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--LANG" || argument == "-l" || argument == "--lang")
            value = argv[i + 1];
    }
    for (const char *name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
        if (!value.empty())
            break;
        // The variable may be unset (null) or empty; both lead to the next name.
        if (const char *setting = environment(name))
            value = setting;
    }
    // Neither the character set nor a modifier names a catalogue.
    value = value.substr(0, value.find_first_of(".@"));
    std::vector<std::string> languages;
    // A language is a name, never a path.
    if (value.empty() || value.find('/') != std::string::npos)
        return languages;
    languages.push_back(value);
    // A leading underscore gives no second name, as that would be empty.
    if (const auto underscore = value.find('_'); underscore != std::string::npos && underscore > 0)
        languages.push_back(value.substr(0, underscore));
    return languages;
}

std::vector<std::string> catalogueplaces(const std::string &exedir, const std::string &language,
                                         const std::string &prefix) {
    const std::string name = "da7daruz";
    std::vector<std::string> folders;
    for (const char *sub : {"", "/languages", "/locale"})
        folders.push_back(exedir + sub + "/" + name + "." + language);
    const std::string systemlocale = "/usr/share/locale";
    folders.push_back(systemlocale + "/" + language + "/LC_MESSAGES/" + name);
    const std::string prefixlocale = prefix + "/share/locale";
    // The prefix "/usr" leads to the system folder again, which is already in the list.
    if (!prefix.empty() && prefixlocale != systemlocale)
        folders.push_back(prefixlocale + "/" + language + "/LC_MESSAGES/" + name);
    std::vector<std::string> places;
    for (const std::string &stem : folders) {
        places.push_back(stem + ".po");
        places.push_back(stem + ".mo");
    }
    return places;
}

std::optional<TCatalogue> findcatalogue(const std::vector<std::string> &languages,
                                        const std::string &exedir, const std::string &prefix) {
    // A damaged or unreadable file counts like an absent one, so the next place is tried.
    for (const std::string &language : languages)
        for (const std::string &place : catalogueplaces(exedir, language, prefix))
            if (auto catalogue = readcatalogue(place))
                return catalogue;
    return std::nullopt;
}
