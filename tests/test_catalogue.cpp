/*
 * Checks that translation catalogues are parsed, chosen and complete. The parser tests feed PO
 * text and MO bytes, written by hand or compiled by msgfmt, to parsepo and parsemo, and expect an
 * empty result for damaged input. The template and language tests read the source tree itself and
 * compare the texts found in the code, the status page, the template and the PO files, so a text
 * added in one place must be added in the others. The language tests follow the path from
 * arguments and environment to candidate languages, to file places, to the first catalogue that
 * can be read.
 */
#include "app/catalogue.h"
#include "app/language.h"
#include "frmmain/present/lamptable.h"
#include "tests/support/mowriter.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path source = DA7DARUZ_SOURCE_DIR;

// Reads in binary, so MO bytes and line ends arrive unchanged. A file that cannot be opened gives
// an empty string, which the callers' later checks turn into a failure.
std::string readfile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(PoReader, Entries) {
    // One sample holds each form the reader has to tell apart. The header with its empty msgid,
    // the fuzzy entry, the untranslated one and the obsolete one must all leave no trace in the
    // result.
    const std::string po = "# a comment\n"
                           "msgid \"\"\n"
                           "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                           "\n"
                           "msgctxt \"c.one\"\n"
                           "msgid \"One\"\n"
                           "msgstr \"Egy\"\n"
                           "\n"
                           "msgid \"No context\"\n"
                           "msgstr \"\"\n"
                           "\"Split \"\n"
                           "  \"over lines\"\n"
                           "\n"
                           "msgid \"Escapes\"\n"
                           "msgstr \"a\\tb\\n\\\"q\\\" \\\\ \\101\\x42\"\n"
                           "\n"
                           "#, fuzzy\n"
                           "msgid \"Fuzzy\"\n"
                           "msgstr \"Skipped\"\n"
                           "\n"
                           "msgid \"Untranslated\"\n"
                           "msgstr \"\"\n"
                           "\n"
                           "msgid \"file\"\n"
                           "msgid_plural \"files\"\n"
                           "msgstr[0] \"fájl\"\n"
                           "msgstr[1] \"fájlok\"\n"
                           "\"more\"\n"
                           "\n"
                           "#~ msgid \"Obsolete\"\n"
                           "#~ msgstr \"Elavult\"\n";
    const auto catalogue = parsepo(po);
    ASSERT_TRUE(catalogue);
    // The escapes cover both number forms: octal 101 is 65, the letter A, and hexadecimal 42 is
    // 66, the letter B. Of a plural entry only msgstr[0] is kept, and the continuation line "more"
    // belongs to msgstr[1], so it must not end up behind "fájl".
    const TCatalogue expected = {
        {{"c.one", "One"}, "Egy"},
        {{"", "No context"}, "Split over lines"},
        {{"", "Escapes"}, "a\tb\n\"q\" \\ AB"},
        {{"", "file"}, "fájl"},
    };
    EXPECT_EQ(*catalogue, expected);
}

TEST(PoReader, DamagedCataloguesAreRefused) {
    // Each text breaks one rule: an open quote, an unknown escape, \x without digits, an id
    // without a translation, a translation without an id, a second translation, a string with no
    // keyword before it, an index without a plural, an unknown line, and words after the closing
    // quote. One such error refuses the whole catalogue, not just its entry.
    for (const std::string &po : {
             "msgid \"open\nmsgstr \"x\"\n"s,
             "msgid \"a\"\nmsgstr \"bad \\q escape\"\n"s,
             "msgid \"a\"\nmsgstr \"\\x\"\n"s,
             "msgid \"a\"\n"s,
             "msgstr \"no id\"\n"s,
             "msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n"s,
             "\"orphan\"\n"s,
             "msgid \"a\"\nmsgstr[0] \"not plural\"\n"s,
             "what is this\n"s,
             "msgid \"a\" trailing\nmsgstr \"b\"\n"s,
         })
        EXPECT_FALSE(parsepo(po)) << po;
}

// Compiles a PO file with GNU msgfmt.
std::string msgfmt(const fs::path &po, const fs::path &folder, const std::string &endianness) {
    // The byte order is part of the name, so compiling the same PO file twice in one folder does
    // not overwrite the first result.
    const fs::path mo = folder / ("out-" + endianness + ".mo");
    const std::string command =
        "msgfmt --endianness=" + endianness + " -o '" + mo.string() + "' '" + po.string() + "'";
    // An ASSERT cannot be used in a function that returns a value. If msgfmt fails, the file is
    // missing, the result is empty, and the caller stops at its own ASSERT.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readfile(mo);
}

TEST(MoReader, AgreesWithThePoReaderOnTheHungarianCatalogue) {
    TTempHome scratch;
    const fs::path po = source / "languages/da7daruz.hu.po";
    const auto fromsource = parsepo(readfile(po));
    ASSERT_TRUE(fromsource);
    // The fixed count guards the comparison below, which would also hold if both readers lost the
    // same entries. It has to be changed whenever an entry is added or removed.
    EXPECT_EQ(fromsource->size(), 85u);
    EXPECT_EQ(fromsource->at({"tform1.groupbox1.caption", "Inputs"}), "Bemenetek");
    // Both byte orders are tried on any machine, so the reader must take the order from the file
    // and not from the processor.
    for (const char *order : {"little", "big"}) {
        const auto compiled = parsemo(msgfmt(po, scratch.path(), order));
        ASSERT_TRUE(compiled) << order;
        EXPECT_EQ(*compiled, *fromsource) << order;
    }
}

TEST(MoReader, DamagedCataloguesAreRefused) {
    TTempHome scratch;
    const std::string mo = msgfmt(source / "languages/da7daruz.hu.po", scratch.path(), "little");
    ASSERT_GT(mo.size(), 100u);
    // Overwrites four bytes of a copy, lowest byte first, which matches the little-endian file
    // compiled above. For 0x00020000 the bytes written are 00 00 02 00.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string copy = mo;
        for (int i = 0; i < 4; ++i)
            copy[at + i] = static_cast<char>(value >> (8 * i));
        return copy;
    };
    // The table of original strings starts at the offset stored at byte 12. Reading its lowest
    // byte is enough as long as the table starts below 256. Each table entry is a length followed
    // by a position, so originals addresses the first length and originals + 4 the first position.
    const std::uint32_t originals = static_cast<unsigned char>(mo[12]);
    // The large values also catch bounds checks done in 32 bits: 0xFFFFFFF0 plus 16 wraps to 0 and
    // would look as if it lay inside the file. Likewise 0x7FFFFFFF entries of 8 bytes wrap to
    // 0xFFFFFFF8.
    const std::pair<std::string, std::string> damaged[] = {
        {"empty", ""},
        {"header cut short", mo.substr(0, 12)},
        {"tables cut short", mo.substr(0, 40)},
        {"strings cut short", mo.substr(0, mo.size() - 10)},
        {"wrong magic", patched(0, 0x12345678)},
        {"unknown major revision", patched(4, 0x00020000)},
        {"count past the end", patched(8, 0x7FFFFFFF)},
        {"table past the end", patched(12, 0xFFFFFFF0)},
        {"string past the end", patched(originals + 4, 0xFFFFFFF0)},
        {"length past the end", patched(originals, 0xFFFFFFF0)},
    };
    for (const auto &[name, bytes] : damaged)
        EXPECT_FALSE(parsemo(bytes)) << name;
}

// A little-endian MO file of n entries whose keys and values all lie in one
// run of bytes, each key starting one byte further in.
std::string overlappingmo(std::uint32_t n, std::uint32_t run) {
    std::vector<TMoString> originals, translations;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Every key ends at the end of the run, so each is one byte shorter than the one before
        // and no two are equal. The run must be at least as long as n, or the unsigned length
        // would wrap.
        originals.push_back({run - i, mostrings(n) + i});
        translations.push_back({run, mostrings(n)});
    }
    return mofile(originals, translations, std::string(run, 'x'));
}

TEST(MoReader, OverlappingStringsAreRefused) {
    // The keys are 64, 63, 62 and 61 bytes long, so all four entries survive as separate ones.
    EXPECT_EQ(parsemo(overlappingmo(4, 64))->size(), 4u) << "a little sharing is fine";
    // Here 2048 keys and values of up to 32 KiB each add up to about 126 MiB once copied out, from
    // a file of no more than 65 KiB. Checking each string against the file's end would not notice
    // this, as each one lies within it.
    const std::string bomb = overlappingmo(2048, 32 << 10);
    EXPECT_LE(bomb.size(), 65u << 10);
    EXPECT_FALSE(parsemo(bomb));
}

TEST(Language, OversizedCatalogueIsPassedOver) {
    TTempHome scratch;
    const fs::path dir = scratch.path();
    // The filler is a PO comment, so the text itself is valid and only its size can cause the
    // refusal. Each temporary stream closes at the end of its statement, so the file is complete
    // before it is read.
    std::ofstream(dir / "da7daruz.hu.po") << "msgid \"A\"\nmsgstr \"big\"\n"
                                          << std::string(16 << 20, '#') << "\n";
    std::ofstream(dir / "da7daruz.hu.mo") << std::string(16 << 20, '\0');
    fs::create_directories(dir / "languages");
    std::ofstream(dir / "languages/da7daruz.hu.po") << "msgid \"A\"\nmsgstr \"small\"\n";
    EXPECT_FALSE(readcatalogue((dir / "da7daruz.hu.po").string()));
    // The search goes on past both large files beside the program and reaches the small one in
    // languages.
    EXPECT_EQ(findcatalogue({"hu"}, dir.string(), "/nonexistent")->at({"", "A"}), "small");
}

TEST(Template, HoldsExactlyTheTextsOfTheCode) {
    // Every text the code hands to the translator, by its name.
    std::map<std::string, std::string> code;
    // In each pattern the first group is the name and the second the English text. The texts are
    // taken as they stand in the source, so a \n stays two characters here and in the template
    // alike.
    const std::pair<const char *, std::regex> sources[] = {
        {"common/messages.h",
         std::regex(R"re(TMessage message\d+\{\s*"([^"]+)",\s*"([^"]+)"\})re")},
        {"frmmain/frmmain.cpp", std::regex(R"re(caption\(\s*"([^"]+)",\s*"([^"]+)"\))re")},
        {"frmmain/watch.cpp", std::regex(R"re(caption\(\s*"([^"]+)",\s*"([^"]+)"\))re")},
        // The watch's intervals, a table of names, texts and seconds.
        {"frmmain/watch.cpp", std::regex(R"re(\{"(tform1\.[^"]+)",\s*"([^"]+)",\s*\d+\})re")},
    };
    for (const auto &[file, pattern] : sources) {
        const std::string text = readfile(source / file);
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            code[(*it)[1]] = (*it)[2];
    }
    // Lamp texts come from the compiled table instead, where an escape is already resolved, so one
    // containing an escape would not match the template. Rows without a name are left out.
    for (const TLampRow &row : lamprows)
        if (row.name)
            code[row.name] = row.text;
    std::map<std::string, std::string> pot;
    const std::string text = readfile(source / "languages/da7daruz.pot");
    const std::regex entry(R"re(msgctxt "([^"]+)"\nmsgid "([^"]+)")re");
    std::set<std::string> page;
    // Names of the status page are set apart because no C++ source is scanned for them; they are
    // checked against the page below.
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        if (std::string((*it)[1]).starts_with("statuspage."))
            page.insert((*it)[1]);
        else
            pot[(*it)[1]] = (*it)[2];
    // Catches a pattern that no longer matches, even if the template lost the same texts. A new
    // text in the code raises this number.
    EXPECT_EQ(code.size(), 53u);
    EXPECT_EQ(pot, code);
    // The status page's own texts are named in the page, and what needs
    // attention in a room is said by the exporter (its test holds those).
    std::set<std::string> named;
    const std::string html = readfile(source / "monitor/exporter/statuspage.html");
    // A name must end in a letter or digit, so a quoted prefix that ends in a dot, to be completed
    // by the page, is not taken for a name.
    const std::regex name(R"re("((statuspage|tform1|frmmain)\.[a-z0-9.]*[a-z0-9])")re");
    for (std::sregex_iterator it(html.begin(), html.end(), name), end; it != end; ++it) {
        EXPECT_TRUE(page.contains((*it)[1]) || code.contains((*it)[1])) << (*it)[1];
        named.insert((*it)[1]);
    }
    // The reverse check: a template text that the page no longer names fails here, apart from the
    // attention texts.
    for (const std::string &one : page)
        EXPECT_TRUE(named.contains(one) || one.starts_with("statuspage.attention.")) << one;
    // And the Hungarian catalogue translates every one of them.
    const auto hungarian = parsepo(readfile(source / "languages/da7daruz.hu.po"));
    ASSERT_TRUE(hungarian);
    // Texts of the code are looked up by name and English together, so a changed English text
    // fails until the catalogue follows. Those of the page are looked up by name alone, as only
    // their names were collected.
    for (const auto &[name, english] : code)
        EXPECT_TRUE(hungarian->count({name, english})) << name;
    for (const std::string &one : page)
        EXPECT_TRUE(std::any_of(hungarian->begin(), hungarian->end(), [&](const auto &e) {
            return e.first.first == one;
        })) << one;
}

// The placeholders of a text and its line breaks, which a translation keeps.
std::multiset<std::string> markers(const std::string &text) {
    // A multiset counts repeats but ignores order: "%1 of %2" agrees with "%2: %1", while "%1 %1"
    // does not agree with "%1". Only one digit is read after the percent sign.
    std::multiset<std::string> found;
    const std::regex marker(R"re(%[0-9]|\n)re");
    for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it)
        found.insert(it->str());
    return found;
}

// Every language the window ships translates every text the Hungarian
// catalogue does, none empty, with the same placeholders and line breaks,
// and with the growers' words of a short glossary as written; the build
// compiles and installs each of them.
TEST(Catalogues, EveryLanguageIsComplete) {
    const auto hungarian = parsepo(readfile(source / "languages/da7daruz.hu.po"));
    ASSERT_TRUE(hungarian);
    using TGlossary = std::map<std::string, std::string>;
    const std::pair<const char *, TGlossary> languages[] = {
        {"de",
         {{"Inputs", "Eingänge"},
          {"Errors", "Fehler"},
          {"Outputs", "Ausgänge"},
          {"Hyphae", "Myzel"},
          {"Mushroom", "Pilz"},
          {"Heating", "Heizung"},
          {"Lighting", "Beleuchtung"},
          {"Ventilating", "Lüftung"},
          {"Humidifying", "Befeuchtung"}}},
        {"nl",
         {{"Inputs", "Ingangen"},
          {"Errors", "Storingen"},
          {"Outputs", "Uitgangen"},
          {"Hyphae", "Mycelium"},
          {"Mushroom", "Paddenstoel"},
          {"Heating", "Verwarming"},
          {"Lighting", "Verlichting"},
          {"Ventilating", "Ventilatie"},
          {"Humidifying", "Bevochtiging"}}},
        {"pl",
         {{"Inputs", "Wejścia"},
          {"Errors", "Błędy"},
          {"Outputs", "Wyjścia"},
          {"Hyphae", "Grzybnia"},
          {"Mushroom", "Grzyb"},
          {"Heating", "Ogrzewanie"},
          {"Lighting", "Oświetlenie"},
          {"Ventilating", "Wentylacja"},
          {"Humidifying", "Nawilżanie"}}},
    };
    const std::string built = readfile(source / "CMakeLists.txt");
    for (const auto &[language, glossary] : languages) {
        SCOPED_TRACE(language);
        const auto catalogue =
            parsepo(readfile(source / ("languages/da7daruz." + std::string(language) + ".po")));
        ASSERT_TRUE(catalogue);
        // Equal sizes, together with every Hungarian key being found below, mean that the two key
        // sets are the same, with no leftover entries.
        EXPECT_EQ(catalogue->size(), hungarian->size());
        for (const auto &[key, translated] : *hungarian) {
            const auto found = catalogue->find(key);
            ASSERT_NE(found, catalogue->end()) << key.first;
            EXPECT_FALSE(found->second.empty()) << key.first;
            // Compared with the English text in the key, not with the Hungarian translation.
            EXPECT_EQ(markers(found->second), markers(key.second)) << key.first;
        }
        for (const auto &[english, word] : glossary) {
            // The glossary gives no context, so the first entry with this English text is the one
            // checked.
            const auto used =
                std::find_if(catalogue->begin(), catalogue->end(),
                             [&](const auto &e) { return e.first.second == english; });
            ASSERT_NE(used, catalogue->end()) << english;
            EXPECT_EQ(used->second, word) << english;
        }
        // The search cannot cross a closing bracket, so the language has to stand in the same list
        // as the variable. The space before it and the space or bracket after it keep "de" from
        // matching inside a longer word.
        EXPECT_TRUE(std::regex_search(
            built, std::regex("DA7DARUZ_LANGUAGES[^)]* " + std::string(language) + "[ )]")));
    }
}

TEST(Template, HeadersNameTheVersion) {
    for (const char *file :
         {"languages/da7daruz.pot", "languages/da7daruz.hu.po", "languages/da7daruz.de.po",
          "languages/da7daruz.nl.po", "languages/da7daruz.pl.po"})
        EXPECT_NE(readfile(source / file)
                      .find("\"Project-Id-Version: DA7DAruz " DA7DARUZ_VERSION "\\n\"\n"),
                  std::string::npos)
            << file;
}

TEST(Language, Choice) {
    struct Case {
        std::vector<const char *> args;
        std::map<std::string, std::string> environment;
        std::vector<std::string> languages;
    };
    // A regional name is tried before its bare language, with the encoding and the @ part cut off.
    // LC_ALL goes before LC_MESSAGES, and an option before both the environment and its own lack
    // of a value, as "-l" alone falls back to LANG. The last case matters because the language
    // becomes part of a file path, so one with dots and slashes yields no candidate.
    const Case cases[] = {
        {{}, {{"LANG", "hu_HU.UTF-8"}}, {"hu_HU", "hu"}},
        {{}, {{"LC_ALL", "de_DE@euro"}, {"LC_MESSAGES", "fr"}}, {"de_DE", "de"}},
        {{}, {{"LC_MESSAGES", "fr"}}, {"fr"}},
        {{}, {{"LANG", ""}, {"LC_ALL", "hu"}}, {"hu"}},
        {{"-l", "de"}, {{"LANG", "hu_HU"}}, {"de"}},
        {{"x", "--lang", "pt_BR.UTF-8"}, {}, {"pt_BR", "pt"}},
        {{"--LANG", "hu"}, {}, {"hu"}},
        {{"-l"}, {{"LANG", "hu"}}, {"hu"}},
        {{}, {}, {}},
        {{}, {{"LANG", "../../etc"}}, {}},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv = {"da7daruz"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Answers as getenv does, with null for an unset variable and an empty string for one set
        // to nothing. The pointer stays valid because the case outlives the call.
        const auto environment = [&](const char *name) -> const char * {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(languagecandidates(static_cast<int>(argv.size()), argv.data(), environment),
                  c.languages)
            << testing::PrintToString(c.args) << testing::PrintToString(c.environment);
    }
}

TEST(Language, SearchPlaces) {
    EXPECT_EQ(
        catalogueplaces("/opt/d", "hu", "/usr/local"),
        (std::vector<std::string>{
            "/opt/d/da7daruz.hu.po", "/opt/d/da7daruz.hu.mo", "/opt/d/languages/da7daruz.hu.po",
            "/opt/d/languages/da7daruz.hu.mo", "/opt/d/locale/da7daruz.hu.po",
            "/opt/d/locale/da7daruz.hu.mo", "/usr/share/locale/hu/LC_MESSAGES/da7daruz.po",
            "/usr/share/locale/hu/LC_MESSAGES/da7daruz.mo",
            "/usr/local/share/locale/hu/LC_MESSAGES/da7daruz.po",
            "/usr/local/share/locale/hu/LC_MESSAGES/da7daruz.mo"}));
    // With /usr as the prefix its two places would repeat those under /usr/share/locale, so 10
    // places become 8.
    EXPECT_EQ(catalogueplaces("/opt/d", "hu", "/usr").size(), 8u);
}

TEST(Language, FirstReadableCatalogueWins) {
    TTempHome scratch;
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "languages");
    fs::create_directories(dir / "locale");
    std::ofstream(dir / "languages/da7daruz.hu.po") << "msgid \"broken\n";
    std::ofstream(dir / "locale/da7daruz.hu.po") << "msgid \"A\"\nmsgstr \"from locale\"\n";
    std::ofstream(dir / "da7daruz.hu_HU.mo") << "not a catalogue";
    // The regional MO file and the PO file in languages both exist but cannot be parsed. Neither
    // ends the search, which moves on to the next place and then to the next language.
    const auto found = findcatalogue({"hu_HU", "hu"}, dir.string(), "/nonexistent");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at({"", "A"}), "from locale");

    std::ofstream(dir / "da7daruz.hu_HU.po") << "msgid \"A\"\nmsgstr \"regional\"\n";
    // The language order outweighs the folder order: once a regional catalogue can be read, the
    // "hu" files are not reached.
    EXPECT_EQ(findcatalogue({"hu_HU", "hu"}, dir.string(), "/nonexistent")->at({"", "A"}),
              "regional");
    EXPECT_FALSE(findcatalogue({"xx"}, dir.string(), "/nonexistent"));
}

} // namespace
