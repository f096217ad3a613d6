// Runs the built program and compares what it writes, byte for byte.
#include "app/buildstamp.h"
#include "app/commandline.h"
#include "tests/support/runprocess.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const std::string exe = DA7DARUZ_EXE;

// The program's path is put in front as argv[0]. The offscreen platform lets Qt start without a
// display server.
TProcessResult run(const std::string &program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return runprocess(program, args, {"QT_QPA_PLATFORM=offscreen"});
}

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
    const std::string help = helptext("da7daruz");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The first argument alone decides, so later ones, even unknown or contradictory, must change
    // neither the output nor the exit status.
    const Case cases[] = {
        {{"-h"}, help},
        {{"--help"}, help},
        {{"-h", "--version"}, help},
        {{"--help", "junk", "more"}, help},
        {{"-v"}, versiontext(buildstamp)},
        {{"--version"}, versiontext(buildstamp)},
        {{"-v", "-h"}, versiontext(buildstamp)},
    };
    for (const Case &c : cases) {
        const TProcessResult result = run(exe, c.args);
        EXPECT_TRUE(result.finished) << c.args[0];
        EXPECT_EQ(result.exitstatus, 0) << c.args[0];
        EXPECT_EQ(result.out, c.expected) << c.args[0];
    }
}

TEST(CommandLine, TheHelpIsNeverTranslated) {
    // The expected text comes from helptext as linked into this test, so the comparison shows that
    // the language setting does not alter what the program prints.
    const TProcessResult result =
        runprocess(exe, {exe, "-h"}, {"QT_QPA_PLATFORM=offscreen", "LANG=hu_HU.UTF-8"});
    EXPECT_EQ(result.exitstatus, 0);
    EXPECT_EQ(result.out, helptext("da7daruz"));
}

TEST(CommandLine, NameIsTheTargetOfTheLink) {
    TTempHome scratch;
    // The link is called by its own path, yet the help must name the file behind it, so the name
    // cannot come from argv[0]. The real copy under another name shows the opposite case, where
    // the new name does appear.
    const auto link = scratch.path() / "otherlink";
    std::filesystem::create_symlink(exe, link);
    const auto copy = scratch.path() / "renamed";
    std::filesystem::copy_file(exe, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    EXPECT_EQ(run(link.string(), {"-h"}).out, helptext("da7daruz"));
    EXPECT_EQ(run(copy.string(), {"--help"}).out, helptext("renamed"));
}

TEST(CommandLine, WithoutAnyDisplay) {
    // These are bare names without an equals sign, unlike the run at the end of this test, which
    // gives the same variables empty values.
    const std::vector<std::string> nodisplay = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Help and version must be answered before anything needs a display. The other two cases need
    // a window, so they end with status 1, and even the unknown argument gets the message about
    // the display.
    const Case cases[] = {
        {{"--help"}, 0, helptext("da7daruz")},
        {{"-h", "x"}, 0, helptext("da7daruz")},
        {{"--version"}, 0, versiontext(buildstamp)},
        {{"-v"}, 0, versiontext(buildstamp)},
        {{}, 1, ""},
        {{"--bogus"}, 1, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), exe);
        const TProcessResult result = runprocess(exe, argv, nodisplay);
        const std::string name = c.args.empty() ? "no argument" : c.args[0];
        EXPECT_TRUE(result.finished) << name;
        EXPECT_EQ(result.exitstatus, c.status) << name;
        EXPECT_EQ(result.out, c.out) << name;
        // On success the error stream must stay empty as well, which also rules out stray warnings
        // from Qt.
        if (c.status == 0)
            EXPECT_EQ(result.err, "") << name;
        else
            EXPECT_EQ(result.err, "da7daruz needs a graphical display, but neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set.\n")
                << name;
    }
    // An empty value names no display either.
    const TProcessResult empty =
        runprocess(exe, {exe, "-h"}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(empty.exitstatus, 0);
    EXPECT_EQ(empty.out, helptext("da7daruz"));
}

// A kill, Ctrl+C or a closed terminal closes the window as a close does:
// the URL list and the UID are saved, and the status is 0. The plugins Qt
// looks through on the way include no icon engine: the icons are pixmaps.
TEST(CommandLine, EndingSignalsCloseTheWindowAndSave) {
    // The home is created inside the loop, so a settings file saved after one signal cannot
    // satisfy the check for the next.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TTempHome home;
        const auto logfile = home.path() / "plugins.log";
        // The exec replaces the shell by the program under the same process number, so the signal
        // sent below reaches the program itself. The shell is there for the redirection: Qt writes
        // its plugin log to standard error, which goes into a file for reading afterwards.
        TBackgroundProcess program("/bin/sh",
                                   {"/bin/sh", "-c",
                                    "HOME='" + home.path().string() +
                                        "' QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 exec '" +
                                        exe + "' 2> '" + logfile.string() + "'"});
        // The settings directory comes with the window's creation.
        const auto folder = home.path() / ".config/da7daruz";
        // A signal sent too early could arrive before the program is ready for it. The wait is
        // bounded at 20 seconds, so a program that never opens its window fails the test and does
        // not hang it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(folder) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling the folder
        ASSERT_TRUE(std::filesystem::exists(folder)) << strsignal(signal);
        kill(program.processid(), signal);
        // A process ended by the signal itself would not report a normal exit with status 0, so
        // this shows that the signal was handled.
        EXPECT_EQ(program.waitexit(std::chrono::seconds(5)), 0) << strsignal(signal);
        EXPECT_TRUE(std::filesystem::exists(folder / "da7daruz.ini")) << strsignal(signal);
        std::stringstream text;
        text << std::ifstream(logfile).rdbuf();
        const std::string log = text.str();
        // This check gives the next one its meaning: in an empty log the icon engines would be
        // missing too.
        EXPECT_NE(log.find("platforms"), std::string::npos) << "Qt's plugin log is there";
        EXPECT_EQ(log.find("iconengines"), std::string::npos) << log;
    }
}

// A signal while the start-up says "Cannot read configuration file!" closes
// that box and ends the program as every other way out does; the save at the
// close, which fails the same way, shows no second box that nobody closes.
TEST(CommandLine, ASignalDuringTheStartUpBoxEndsTheProgram) {
    TTempHome home;
    // A folder where the settings file should be: neither read nor written.
    const auto folder = home.path() / ".config/da7daruz";
    std::filesystem::create_directories(folder / "da7daruz.ini");
    TBackgroundProcess program("/bin/sh",
                               {"/bin/sh", "-c",
                                "HOME='" + home.path().string() +
                                    "' QT_QPA_PLATFORM=offscreen exec '" + exe + "' 2> /dev/null"});
    // The signal is taken as data once it is blocked, which is done first.
    const auto blocked = [&] {
        std::ifstream status("/proc/" + std::to_string(program.processid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!blocked() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling /proc
    ASSERT_TRUE(blocked());
    // Whether the box is open yet or about to open, the signal ends it.
    kill(program.processid(), SIGTERM);
    EXPECT_EQ(program.waitexit(std::chrono::seconds(10)), 0);
}

} // namespace
