// Writes the exporter's status page texts as one C++ source, at build time: a JSON
// object of every catalogue entry's English text by its name ("en"), and
// of each language's translations by the same names, for the page to
// choose from in the reader's language. The exporter links no toolkit and
// its package installs no catalogue, so the texts go into the program.
// Usage: pagetexts OUTPUT LANGUAGE=CATALOGUE.po ...
#include "app/catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pagetexts OUTPUT LANGUAGE=CATALOGUE.po ...\n");
        return 2;
    }
    nlohmann::ordered_json texts{{"en", nlohmann::ordered_json::object()}};
    for (int i = 2; i < argc; ++i) {
        const std::string given = argv[i];
        const std::size_t equals = given.find('=');
        const std::string language = given.substr(0, equals), path = given.substr(equals + 1);
        const auto catalogue = equals == std::string::npos ? std::nullopt : readcatalogue(path);
        if (!catalogue) {
            std::fprintf(stderr, "pagetexts: cannot read the catalogue %s\n", given.c_str());
            return 1;
        }
        auto &translated = texts[language] = nlohmann::ordered_json::object();
        for (const auto &[key, translation] : *catalogue) {
            const auto &[name, english] = key;
            auto &known = texts["en"][name];
            if (!known.is_null() && known != english) {
                std::fprintf(stderr, "pagetexts: %s names two texts\n", name.c_str());
                return 1;
            }
            known = english;
            translated[name] = translation;
        }
    }
    // No text may end the script it stands in: every "</" goes as "<\/".
    std::string json;
    for (const char c : texts.dump()) {
        if (c == '/' && !json.empty() && json.back() == '<')
            json += '\\';
        json += c;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "#include \"monitor/exporter/statuspage.h\"\n\n"
        << "const std::string_view statuspagetexts = R\"texts(" << json << ")texts\";\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "pagetexts: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
