/*
 * Feeds raw device lines to readmeasurement and compares the text it shows for them. Both tables
 * go through checkrows, which first sets up a locale with a decimal comma, so that a parser
 * leaning on the locale would misread 22.5, and then clears the floating-point exception flags.
 * Those flags are sticky, so the temperature test can look at them once after its whole table. A
 * row ends either as a rounded whole number with the unit or as the fallback text.
 */
#include "frmmain/present/measurement.h"
#include "tests/support/commalocale.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace {

using namespace std::string_literals;

struct TRow {
    std::string line;
    std::string shown;
};

void checkrows(const std::vector<TRow> &rows, int limit, const std::string &unit,
               const std::string &outofrange) {
    TCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma could be set up";
    feclearexcept(FE_ALL_EXCEPT);
    for (const TRow &row : rows)
        EXPECT_EQ(readmeasurement(row.line, limit, unit, outofrange), row.shown)
            << testing::PrintToString(row.line);
}

// The literal is split because a hex escape takes in the hex digits that follow it: \xB0C would be
// read as one escape.
const std::string degrees = " \xC2\xB0"
                            "C";

TEST(Measurement, Temperature) {
    // Ties round to even: 22.5 gives 22 and 23.5 gives 24. 22.50000001 gives 22 too, since in
    // float precision it is 22.5, and 99.5 becomes 100, which is not below the limit.
    checkrows({{"22.5", "22" + degrees},
               {"23.5", "24" + degrees},
               {"2.15e1", "22" + degrees},
               {" 21.7 ", "22" + degrees},
               {"\t21.7\r\x01", "22" + degrees},
               {"22.50000001", "22" + degrees},
               {"99.4", "99" + degrees},
               {"99.5", "0" + degrees},
               {"-0.4", "0" + degrees},
               {"-3", "0" + degrees},
               {"0", "0" + degrees},
               {"21,7", "0" + degrees},
               {"21.7abc", "0" + degrees},
               {"", "0" + degrees},
               {"1e39", "0" + degrees},
               {"1e+", "1" + degrees},
               {"1e-", "1" + degrees},
               {"1e", "0" + degrees},
               {"1e+x", "0" + degrees},
               {"25e-1", "2" + degrees},
               {"+42", "42" + degrees},
               {".5", "0" + degrees},
               {"1.5", "2" + degrees},
               {"5.", "5" + degrees},
               {".", "0" + degrees},
               {"+", "0" + degrees},
               {"1.2.3", "0" + degrees},
               {"1 2", "0" + degrees},
               {"42\0garbage"s, "42" + degrees},
               {"0x1A", "0" + degrees},
               {"inf", "0" + degrees},
               {"nan", "0" + degrees},
               {"-inf", "0" + degrees},
               {"1,000", "0" + degrees},
               {"1e-999999999999999999999", "0" + degrees},
               {"1e999999999999999999999", "0" + degrees},
               {"0.00000000000000000000000000000000000000000000000001e51", "10" + degrees},
               {std::string(253, ' ') + "42" + std::string(253, ' '), "42" + degrees},
               {std::string(252, '0') + "42.", "42" + degrees},
               {std::string(253, '0') + "42.", "0" + degrees},
               {std::string(300, '9'), "0" + degrees}},
              100, degrees, "0" + degrees);
    EXPECT_FALSE(fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW));
}

TEST(Measurement, Humidity) {
    // 100.5 ties to the even 100, below the limit of 101; 100.6 rounds to 101 and falls back.
    checkrows({{"100.4", "100 %"},
               {"100.5", "100 %"},
               {"100.6", "0 %"},
               {"101", "0 %"},
               {"0", "0 %"},
               {"56.2", "56 %"},
               {"-0", "0 %"}},
              101, " %", "0 %");
}

} // namespace
