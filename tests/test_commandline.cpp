/*
 * Checks the command line's pure functions by direct calls: which action the arguments select, the
 * name cut from a path, and the exact help and version texts. The version text takes its build
 * data from a generated source file, so the last two tests run the CMake script that writes it,
 * with a fixed clock in SOURCE_DATE_EPOCH, and compare the generated code.
 */
#include "app/buildstamp.h"
#include "app/commandline.h"
#include "common/version.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <regex>
#include <vector>

namespace {

// The program name goes in as argv[0], so the cases list only what a user would type. The vector
// is taken by value, which leaves the case itself unchanged.
TAction check(std::vector<const char *> args) {
    args.insert(args.begin(), "da7daruz");
    return argumentcheck(static_cast<int>(args.size()), args.data());
}

TEST(ArgumentCheck, FirstArgumentDecides) {
    struct Case {
        std::vector<const char *> args;
        TAction expected;
    };
    // Options must match as a whole and in exact case: a blank, a doubled letter, an abbreviation
    // or an attached value is refused. An empty first argument counts as none, even with -h behind
    // it. The language options are refused here as well; languagecandidates reads them separately.
    const Case cases[] = {
        {{}, TAction::window},
        {{""}, TAction::window},
        {{"", "-h"}, TAction::window},
        {{"-h"}, TAction::help},
        {{"--help"}, TAction::help},
        {{"-h", "junk"}, TAction::help},
        {{"-v"}, TAction::version},
        {{"--version", "-h"}, TAction::version},
        {{"junk", "-h"}, TAction::refused},
        {{"-H"}, TAction::refused},
        {{"--Help"}, TAction::refused},
        {{"-hh"}, TAction::refused},
        {{"--help=1"}, TAction::refused},
        {{" -h"}, TAction::refused},
        {{"-h "}, TAction::refused},
        {{"--he"}, TAction::refused},
        {{"-l", "hu"}, TAction::refused},
        {{"--lang", "hu"}, TAction::refused},
        {{"--LANG", "hu"}, TAction::refused},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const char *arg : c.args)
            shown += std::string("[") + arg + "]";
        EXPECT_EQ(check(c.args), c.expected) << shown;
    }
}

TEST(ProgramName, LastComponentOfAnAbsolutePath) {
    EXPECT_EQ(programname("/usr/bin/da7daruz"), "da7daruz");
    EXPECT_EQ(programname("/da7daruz"), "da7daruz");
    EXPECT_EQ(programname("relative/da7daruz"), "");
    EXPECT_EQ(programname(""), "");
    // Only the first 255 bytes of the path count.
    const std::string longpath = std::string("/").append(250, 'd').append("/abcdefgh");
    // The slash and 250 letters make 251 bytes and the second slash 252, which leaves room for
    // three letters of the last component.
    EXPECT_EQ(programname(longpath), "abc");
}

TEST(HelpText, ExactColumns) {
    EXPECT_EQ(helptext("da7daruz"),
              "Usage:\n"
              " da7daruz [parameter]\n"
              "\n"
              "parameters:\n"
              "  -h   --help                show help\n"
              "  -v   --version             show version and build information\n"
              "\n");
    // With an empty name the blanks on both sides of it remain, hence two in a row.
    EXPECT_TRUE(helptext("").starts_with("Usage:\n  [parameter]\n"));
}

TEST(VersionText, SixLinesWithBuildInformation) {
    // The dots of the version are escaped, or each would match any character. The match must cover
    // the whole text, so an additional line fails, and [^\n] keeps the free parts, such as the
    // builder's name, within their line.
    const std::regex pattern("DA7DAruz v" +
                             std::regex_replace(std::string(version), std::regex("\\."), "\\.") +
                             "\n"
                             "\n"
                             "This application was compiled at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
                             "on [0-9]{4}/[01][0-9]/[0-3][0-9] by [^\n]+\n"
                             "[^\n]{11}: [0-9]+\\.[0-9]+\\.[0-9]+\n"
                             "Target OS:   Linux\n"
                             "Target CPU:  x86_64\n");
    EXPECT_TRUE(std::regex_match(versiontext(buildstamp), pattern)) << versiontext(buildstamp);
}

TEST(VersionText, ReproducibleStampFromSourceDateEpoch) {
    TTempHome scratch;
    const std::string out = (scratch.path() / "stamp.cpp").string();
    // CMake needs the -D definitions before -P, or the script does not see them. The epoch lies
    // 63725 seconds into its UTC day, which is 17:42:05. The quotes in the user name must come out
    // escaped, because the result is compiled as a C++ string.
    const TProcessResult result =
        runprocess(CMAKE_COMMAND, {CMAKE_COMMAND, "-DOUTPUT=" + out, "-P", STAMP_SCRIPT},
                   {"SOURCE_DATE_EPOCH=1766425325", "DA7DARUZ_BUILD_USER=packager \"q\""});
    ASSERT_EQ(result.exitstatus, 0) << result.err;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "#include \"app/buildstamp.h\"\n\n"
                          "const TBuildStamp buildstamp{\"17:42:05\", \"2025/12/22\", "
                          "\"packager \\\"q\\\"\"};\n");
}

// With the program's parts named, the stamp is written anew only when one of
// them changed: an unchanged program is not linked again for a new stamp.
TEST(VersionText, TheStampChangesOnlyWithTheProgram) {
    TTempHome scratch;
    const std::string out = (scratch.path() / "stamp.cpp").string();
    const auto part = scratch.path() / "main.o", library = scratch.path() / "libcore.a";
    std::ofstream(part) << "one";
    std::ofstream(library) << "core";
    // Runs the script at the given time and returns the stamp file as it then stands, whether it
    // was rewritten or left alone. The parts are passed as one argument, joined by a bar.
    const auto stamp = [&](const char *epoch) {
        const TProcessResult result =
            runprocess(CMAKE_COMMAND,
                       {CMAKE_COMMAND, "-DOUTPUT=" + out,
                        "-DINPUTS=" + part.string() + "|" + library.string(), "-P", STAMP_SCRIPT},
                       {std::string("SOURCE_DATE_EPOCH=") + epoch});
        EXPECT_EQ(result.exitstatus, 0) << result.err;
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        return text.str();
    };
    const std::string first = stamp("1766425325");
    EXPECT_NE(first.find("17:42:05"), std::string::npos) << first;
    // The clock is 75 seconds later, but the parts are the same, so the old time must remain.
    EXPECT_EQ(stamp("1766425400"), first) << "nothing changed";
    // The new content has the same length as the old, so a comparison of file sizes would miss
    // this change.
    std::ofstream(part) << "two";
    EXPECT_NE(stamp("1766425400").find("17:43:20"), std::string::npos) << "its main changed";
    // A later run without a change keeps 17:43:20, which shows that the state compared against was
    // renewed together with the stamp.
    EXPECT_NE(stamp("1766425500").find("17:43:20"), std::string::npos);
    std::ofstream(library) << "core 2";
    EXPECT_NE(stamp("1766425500").find("17:45:00"), std::string::npos) << "a library changed";
}

} // namespace
