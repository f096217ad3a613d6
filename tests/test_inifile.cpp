/*
 * Pins how INI text is read, changed and written back. parseini turns text into a TIniFile,
 * inivalue looks a value up in it, setinivalue changes it in memory and writeini gives its text
 * again. The two table tests cover reading and rewriting row by row; the others cover blanks, line
 * breaks inside values and the line numbers kept for messages. Nothing touches the disk, and each
 * case starts from a TIniFile of its own.
 */
#include "settings/inifile.h"

#include <gtest/gtest.h>

namespace {

TEST(IniFile, ReadingRules) {
    struct Case {
        std::string name;
        std::string text;
        std::string section, key, value;
    };
    // An empty expected value stands for a lookup that finds nothing. In the row with [s] twice,
    // k=2 lies in the second [s] and the lookup stops at the first, so the result is empty.
    const Case cases[] = {
        {"plain", "[uids]\n1=abc\n", "uids", "1", "abc"},
        {"names in other case", "[UiDs]\nKey=v\n", "uids", "KEY", "v"},
        {"only ASCII letters fold", "[\xC3\x89]\nk=v\n", "\xC3\xA9", "k", ""},
        {"leading zero is another key", "[urls]\n01=x\n", "urls", "1", ""},
        {"first key counts", "[s]\nk=1\nk=2\n", "s", "k", "1"},
        {"first section counts", "[s]\n[s]\nk=2\n", "s", "k", ""},
        {"value and name trimmed", "[s]\n \t k \t = \x01 v w \x1F\n", "s", "k", "v w"},
        {"split at the first =", "[s]\nk==a=b\n", "s", "k", "=a=b"},
        {"quotes are kept", "[s]\nk=\"q\"\n", "s", "k", "\"q\""},
        {"CR line ends", "[s]\rk=v\r", "s", "k", "v"},
        {"CR LF line ends", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v", "s", "k", "v"},
        {"comment is no key", "[s]\n;k=v\n", "s", "k", ""},
        {"# starts no comment", "[s]\n#k=v\n", "s", "#k", "v"},
        {"untrimmed section name", "[ s ]\nk=v\n", "s", "k", ""},
        {"blank inside brackets", "[ s ]\nk=v\n", " s ", "k", "v"},
        {"indented header", "  [s]  \nk=v\n", "s", "k", "v"},
        {"missing section", "[s]\nk=v\n", "t", "k", ""},
        {"keys before any section", "k=v\n[s]\n", "s", "k", ""},
        {"a line without = never matches", "[s]\nk\n", "s", "k", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inivalue(parseini(c.text), c.section, c.key), c.value) << c.name;
}

TEST(IniFile, Rewrite) {
    struct Case {
        std::string name;
        std::string before;
        std::string after;
    };
    // Each row gets the same three assignments, so the rows differ only in what stood there
    // before. In the second, 1 and 2 change where they stand, [URLS] keeps its spelling, and the
    // missing [uids] is added at the end after an empty line.
    const Case cases[] = {
        {"new file", "", "[uids]\n1=U\n\n[urls]\n1=A\n2=\n"},
        {"set in place, others kept", "[URLS]\nx=keep\n2=old\n1=old\n65=keep\n",
         "[URLS]\nx=keep\n2=\n1=A\n65=keep\n\n[uids]\n1=U\n"},
        {"comments trimmed, empty lines dropped", "[uids]\n\n  ; note  \n1=z\n\n\n[urls]\n",
         "[uids]\n; note\n1=U\n\n[urls]\n1=A\n2=\n"},
        {"keyless line comes back after =", "[uids]\nloose line\n",
         "[uids]\n=loose line\n1=U\n\n[urls]\n1=A\n2=\n"},
        {"leading block from its first comment", "junk\n; head\nmore\n[uids]\n1=x\n",
         "; head\nmore\n[uids]\n1=U\n\n[urls]\n1=A\n2=\n"},
        {"lines before a section without comment dropped", "junk=1\n[other]\na = b \n",
         "[other]\na=b\n\n[uids]\n1=U\n\n[urls]\n1=A\n2=\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[uids]\r\n1=x\r\n",
         "\xEF\xBB\xBF[uids]\n1=U\n\n[urls]\n1=A\n2=\n"},
    };
    for (const Case &c : cases) {
        TIniFile file = parseini(c.before);
        setinivalue(file, "uids", "1", "U");
        setinivalue(file, "urls", "1", "A");
        // An empty value does not remove the key: it is written as 2= and keeps its line.
        setinivalue(file, "urls", "2", "");
        EXPECT_EQ(writeini(file), c.after) << c.name;
    }
}

TEST(IniFile, BlanksAreWrittenButReadBackTrimmed) {
    TIniFile file;
    setinivalue(file, "uids", "1", "  spaced  ");
    const std::string text = writeini(file);
    EXPECT_EQ(text, "[uids]\n1=  spaced  \n");
    EXPECT_EQ(inivalue(parseini(text), "uids", "1"), "spaced");
}

TEST(IniFile, ValuesNeverBreakTheLines) {
    TIniFile file;
    setinivalue(file, "uids", "1", "X1\nY2");
    setinivalue(file, "urls", "1", "http://a\r\nhttp://b");
    setinivalue(file, "urls", "2", "http://c\rd");
    const std::string text = writeini(file);
    // A value ends at its first CR or LF. X1\nY2 becomes X1; were the rest written, Y2 would come
    // back as a line of its own.
    EXPECT_EQ(text, "[uids]\n1=X1\n\n[urls]\n1=http://a\n2=http://c\n");
    EXPECT_EQ(writeini(parseini(text)), text) << "a second save keeps the lines";
}

TEST(IniFile, LineNumbersOfSectionsAndKeys) {
    const TIniFile file = parseini("; head\r\n[a]\r\n\r\nk=v\r\n[b]\n;c\nx\n");
    ASSERT_EQ(file.sections.size(), 2u);
    EXPECT_EQ(file.sections[0].line, 2u);
    EXPECT_EQ(file.sections[0].entry(0).line, 4u);
    EXPECT_EQ(file.sections[1].line, 5u);
    // Comments and lines without = are entries as well, so ;c is entry 0 of [b] and x entry 1.
    EXPECT_EQ(file.sections[1].entry(0).line, 6u);
    EXPECT_EQ(file.sections[1].entry(1).line, 7u);
    EXPECT_EQ(parseini(writeini(file)), file) << "where lines stood is no part of the file";
}

} // namespace
