/*
 * These tests pin down how the URL list orders, deduplicates, splits and limits its entries, and
 * how a typed text is completed from them. Most lists come from filled(), which goes through fill
 * and so drops texts equal but for case, while add compares exactly. The order depends on the C
 * locale, which belongs to the whole process, so a test that changes it has to put it back for
 * those that follow.
 */
#include "frmmain/present/urllist.h"
#include "tests/support/commalocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

namespace {

using TTexts = std::vector<std::string>;

// Empty slots are left out here and never reach fill. The slots go in one by one, so of two texts
// equal but for case the earlier one stays.
TUrlList filled(const TTexts &slots) {
    TUrlList list;
    for (const auto &slot : slots)
        if (!slot.empty())
            list.fill(slot);
    return list;
}

// The order of texts with bytes that start no valid UTF-8 sequence (each
// stands for itself after every valid character), as it was before the UTF-8
// decision moved to one place for the URL order and the reports.
TEST(UrlList, InvalidBytesKeepTheirOrder) {
    // setlocale returns null when the locale is not installed, and the test then stops before
    // comparing anything.
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    const TTexts given = {"a",
                          "A",
                          "\xC3\xA9",
                          "\xC3\x89",
                          "\xC0\xAF",
                          "\xC1\xBF",
                          "\xE0\x80\xAF",
                          "\xED\xA0\x80",
                          "\xF4\x90\x80\x80",
                          "\xF5\x80",
                          "\x80",
                          "\xBF",
                          "\xC3",
                          "\xE2\x82",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\xF0\x9F\x98",
                          "\xFF",
                          "z\xFE",
                          "z",
                          "\xEF\xBF\xBD",
                          "\xED\xB2\x80"};
    // Texts opening with an invalid byte stand in byte order from \x80 to \xFF, after \xE2\x82\xAC
    // but before \xEF\xBF\xBD and \xF0\x9F\x98\x80. A text also comes before its own extension, as
    // "z" does before "z\xFE", though they were given the other way round.
    const TTexts sorted = {"a",
                           "A",
                           "z",
                           "z\xFE",
                           "\xC3\xA9",
                           "\xC3\x89",
                           "\xE2\x82\xAC",
                           "\x80",
                           "\xBF",
                           "\xC0\xAF",
                           "\xC1\xBF",
                           "\xC3",
                           "\xE0\x80\xAF",
                           "\xE2\x82",
                           "\xED\xA0\x80",
                           "\xED\xB2\x80",
                           "\xF0\x9F\x98",
                           "\xF4\x90\x80\x80",
                           "\xF5\x80",
                           "\xFF",
                           "\xEF\xBF\xBD",
                           "\xF0\x9F\x98\x80"};
    TTexts order = given;
    // A stable sort keeps texts that compare equal in their given order, so the expected list is
    // the only possible result even where compareurls sees no difference.
    std::stable_sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
        return compareurls(a, b) < 0;
    });
    // Put back before the check, so the locale is restored whether or not the orders match.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(order, sorted);
}

TEST(UrlList, FillSkipsTextsEqualIgnoringCase) {
    EXPECT_EQ(filled({"b", "A", "a"}).entries(), (TTexts{"A", "b"}));
    EXPECT_EQ(filled({"x", "", "", "", "", "w"}).entries(), (TTexts{"w", "x"}));
    // A stored text is one entry, line breaks and all.
    EXPECT_EQ(filled({"a\nb"}).entries(), (TTexts{"a\nb"}));
}

// "a" is accepted beside "A" because only an exact match is refused, and it lands in front of the
// entry it equals but for case. The second "A" is such a match, so add returns false.
TEST(UrlList, AddIsExactAndGoesBeforeItsEquals) {
    TUrlList list = filled({"A", "c"});
    EXPECT_TRUE(list.add("a"));
    EXPECT_EQ(list.entries(), (TTexts{"a", "A", "c"}));
    EXPECT_FALSE(list.add("A"));
    EXPECT_TRUE(list.add("B"));
    EXPECT_EQ(list.entries(), (TTexts{"a", "A", "B", "c"}));
}

TEST(UrlList, AddSplitsLines) {
    // The cases fix what ends a line: \r\n counts as one break, while \n\r counts as two. So
    // "b\rc\n\ra" gives "b", "c", an empty line and "a", and the empty one sorts first. A break at
    // the very end opens no further line, so "a\n" is just "a".
    struct Case {
        std::string text;
        TTexts entries;
    };
    const Case cases[] = {
        {"a\nb", {"a", "b"}},       {"b\r\na\r", {"a", "b"}},           {"a\n", {"a"}},
        {"b\n\na", {"", "a", "b"}}, {"b\rc\n\ra", {"", "a", "b", "c"}},
    };
    for (const Case &c : cases) {
        TUrlList list;
        list.add(c.text);
        EXPECT_EQ(list.entries(), c.entries) << testing::PrintToString(c.text);
    }
}

TEST(UrlList, AtMost64Entries) {
    TUrlList list;
    // The 63 texts u100 to u162 all differ and leave room for exactly one more.
    for (int i = 0; i < 63; ++i)
        list.add(std::string("u").append(std::to_string(100 + i)));
    EXPECT_TRUE(list.add("new"));
    EXPECT_EQ(list.count(), 64u);
    EXPECT_FALSE(list.add("another"));
    EXPECT_EQ(list.count(), 64u);

    // Lines past the room are dropped; the first ones are kept.
    TUrlList almost;
    // With 62 entries there is room for two of the four lines. add still returns true, and as "z"
    // sorts after "u" the two kept lines are the last entries.
    for (int i = 0; i < 62; ++i)
        almost.add(std::string("u").append(std::to_string(100 + i)));
    EXPECT_TRUE(almost.add("z1\nz2\nz3\nz4"));
    EXPECT_EQ(almost.count(), 64u);
    EXPECT_EQ(almost.entries()[62], "z1");
    EXPECT_EQ(almost.entries()[63], "z2");
}

TEST(UrlList, FindIsExact) {
    const TUrlList list = filled({"Alpha", "beta"});
    EXPECT_EQ(list.find("beta"), 1u);
    EXPECT_FALSE(list.find("alpha"));
    EXPECT_FALSE(list.find("beta "));
}

TEST(UrlList, OrderFollowsTheLocale) {
    const TTexts slots = {"zebra", "Äpfel", "apfel", "straße", "strauss", "Öl", "ozean", "b"};
    EXPECT_EQ(filled(slots).entries(),
              (TTexts{"apfel", "b", "ozean", "strauss", "straße", "zebra", "Äpfel", "Öl"}));
    // From here the order is German: "Äpfel" moves from behind "zebra" to beside "apfel", and
    // "straße" goes before "strauss". The lists are filled again under this locale. Where it
    // cannot be set up, the check above has already run and the rest is skipped.
    TCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no German locale could be set up";
    EXPECT_EQ(filled(slots).entries(),
              (TTexts{"apfel", "Äpfel", "b", "Öl", "ozean", "straße", "strauss", "zebra"}));
    // Upper case by the locale: the accented small letter meets its capital.
    EXPECT_EQ(filled({"Äpfel", "äpfel"}).entries(), (TTexts{"Äpfel"}));
}

TEST(Completion, Rules) {
    const TTexts entries = {"alpha", "beta", "Beta2"};
    struct Case {
        std::string text;
        std::size_t cursor;
        std::optional<TCompletion> result;
    };
    // A result holds the whole entry, the position where the added part starts and its length:
    // "be" gives "beta", 2 and 4 - 2 = 2. The first entry beginning with the text wins, ignoring
    // case, and its own spelling is returned, so "BETA2" becomes "Beta2" with nothing added. A
    // cursor before the end of the text gives no completion.
    const Case cases[] = {
        {"b", 1, TCompletion{"beta", 1, 3}},
        {"be", 2, TCompletion{"beta", 2, 2}},
        {"BETA2", 5, TCompletion{"Beta2", 5, 0}},
        {"beta2", 5, TCompletion{"Beta2", 5, 0}},
        {"x", 1, std::nullopt},
        {"", 0, std::nullopt},
        {"be", 0, std::nullopt},
        {"be", 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(completeurl(c.text, c.cursor, entries), c.result) << c.text << " " << c.cursor;
    EXPECT_EQ(completeurl("a", 1, {"Alpha"}), (TCompletion{"Alpha", 1, 4}));
    EXPECT_FALSE(completeurl("a", 1, {}));
    // Positions count characters, not bytes.
    EXPECT_EQ(completeurl("é", 1, {"écran"}), (TCompletion{"écran", 1, 4}));
}

} // namespace
