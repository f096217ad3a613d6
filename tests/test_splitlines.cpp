/*
 * Checks how splitlines cuts a body into lines at CR LF, LF or CR, and that it gives no list when
 * there are too many.
 */
#include "common/splitlines.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(SplitLines, BreaksAndEnds) {
    struct Case {
        std::string body;
        TLineList lines;
    };
    // Only CR LF counts as one break: in the LF CR row the LF ends a and the CR ends an empty
    // line. A break at the very end starts no further line.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\r\n\r\n", {"a", ""}},
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a\0b\n\0"s, {"a\0b"s, "\0"s}},
        {" x \t\n", {" x \t"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitlines(c.body), c.lines) << testing::PrintToString(c.body);
}

TEST(SplitLines, LineLimit) {
    EXPECT_EQ(splitlines("a\nb\nc", 3), (TLineList{"a", "b", "c"}));
    EXPECT_EQ(splitlines("a\nb\nc\n", 3), (TLineList{"a", "b", "c"}));
    // Exceeding the limit gives no list at all, not a shortened one.
    EXPECT_FALSE(splitlines("a\nb\nc", 2));
    EXPECT_FALSE(splitlines("\n\n\n", 2));
    EXPECT_EQ(splitlines(std::string(linelimit, '\n'))->size(), linelimit);
    EXPECT_FALSE(splitlines(std::string(linelimit + 1, '\n')));
}

} // namespace
