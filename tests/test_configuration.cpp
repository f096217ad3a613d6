/*
 * Checks how settings are loaded from and saved to an INI file. The tests share one settings
 * object, reached through settings(), so the fixture puts it back to its defaults before each test
 * and keeps the file under a temporary home directory. A typical test writes a file or fills
 * settings(), calls loadconfiguration or saveconfiguration, and compares the bytes, the mode or
 * the directory left behind. Some tests go through loadatcreate and saveatclose instead, which
 * find the path from the home directory. Two tests fork, so that a kill or a file size limit hits
 * a child and not the test runner.
 */
#include "settings/configuration.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readfile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writefile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

// Follows symbolic links, and the mask drops the file type bits, so a regular file of mode 0600
// gives exactly 0600. A failing stat leaves the zeroed struct and gives 0.
mode_t modeof(const fs::path &path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Builds the whole text a save must give where no file was before: 64 numbered lines, slot 0 as
// "1=", with an empty slot still written, as in "2=".
std::string newfile(const std::string &uid, const std::array<std::string, 64> &urls) {
    std::string text = "[uids]\n1=" + uid + "\n\n[urls]\n";
    for (std::size_t i = 0; i < urls.size(); ++i)
        text += std::to_string(i + 1) + "=" + urls[i] + "\n";
    return text;
}

class Configuration : public testing::Test {
protected:
    void SetUp() override { settings() = TSettings(); }
    TTempHome home;
    // Built from home, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    const fs::path file = home.path() / ".config/da7daruz/da7daruz.ini";
};

TEST_F(Configuration, NewFileHasTheExactLinesAndOwnerOnlyMode) {
    settings().uid = "u1";
    settings().urls[0] = "http://a";
    settings().urls[5] = "http://f";
    // With no umask the mode seen below is the one the save asked for; a umask of 077 would turn
    // even 0666 into 0600 and hide a mistake. The result is kept in a variable so that the old
    // umask is back before ASSERT_TRUE can leave the test.
    const mode_t old = umask(0);
    const bool saved = saveconfiguration(file.string());
    umask(old);
    ASSERT_TRUE(saved);
    std::array<std::string, 64> urls;
    urls[0] = "http://a";
    urls[5] = "http://f";
    EXPECT_EQ(readfile(file), newfile("u1", urls));
    EXPECT_EQ(modeof(file), 0600u);
}

TEST_F(Configuration, LoadFillsEverySlot) {
    settings().urls[1] = "stale";
    settings().urls[63] = "stale";
    // Section names match in any case and blanks around a value go. Keys 65, x and 01 fill no
    // slot, so slot 0 keeps "first". Slot 1 is emptied by its bare "2=" and slot 63 by having no
    // line at all, and the 300 characters of the uid are cut to 255.
    writefile(file, "[URLS]\n1=first\n2=\n3= third \n65=never\nx=never\n01=never\n"
                    "[Uids]\n1=" +
                        std::string(300, 'u') + "\n");
    ASSERT_TRUE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().uid.str(), std::string(255, 'u'));
    EXPECT_EQ(settings().urls[0].str(), "first");
    EXPECT_EQ(settings().urls[1].str(), "");
    EXPECT_EQ(settings().urls[2].str(), "third");
    EXPECT_EQ(settings().urls[63].str(), "");
}

// A missing file counts as a successful load of nothing, so it clears old values. A path that is
// there but cannot be read is a failure and keeps them, as DirectoryAtTheSettingsPath shows.
TEST_F(Configuration, MissingFileLoadsAsEmpty) {
    settings().uid = "stale";
    EXPECT_TRUE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().uid.str(), "");
}

TEST_F(Configuration, SaveLoadSaveGivesTheSameBytes) {
    // The save merges into what is there: a byte order mark, a comment, a foreign section and a
    // key past the last slot. The first save may tidy, as "k = v" becomes "k=v", but a load and a
    // second save must then change nothing.
    writefile(file, "\xEF\xBB\xBF; mine\n[other]\nk = v\n[urls]\n70=kept\n1=a\n\n[uids]\n1= b \n");
    settings().uid = "u";
    settings().urls[0] = "inner blank";
    ASSERT_TRUE(saveconfiguration(file.string()));
    const std::string first = readfile(file);
    ASSERT_TRUE(loadconfiguration(file.string()));
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_EQ(readfile(file), first);
    EXPECT_NE(first.find("70=kept\n"), std::string::npos);
    EXPECT_NE(first.find("[other]\nk=v\n"), std::string::npos);
}

// The window's watch is a section of its own: written only once a watch was
// on, kept as a rewrite keeps every line, and a value that is no number of
// seconds up to a day leaves it off.
TEST_F(Configuration, WatchSection) {
    settings().uid = "u";
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_EQ(readfile(file).find("[watch]"), std::string::npos);

    writefile(file, "[uids]\n1=u\n; a note\n[Watch]\nextra=kept\ninterval=30\n");
    ASSERT_TRUE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().watchinterval, 30u);
    // The new interval takes the place of the old line, while the url, which had no line yet,
    // comes after the foreign key.
    settings().watchinterval = 10;
    settings().watchurl = "http://room:80";
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_NE(readfile(file).find("; a note\n\n[Watch]\nextra=kept\ninterval=10\n"
                                  "url=http://room:80\n"),
              std::string::npos)
        << readfile(file);
    // Clears the values in memory, so that those checked next can only have come from the file.
    settings() = TSettings();
    ASSERT_TRUE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().watchinterval, 10u);
    EXPECT_EQ(settings().watchurl.str(), "http://room:80");
    // Turned off, the section says so rather than going.
    settings().watchinterval = 0;
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_NE(readfile(file).find("interval=0\n"), std::string::npos);

    // A day is 86400 seconds, so 86401 is the first number too large, and the last value does not
    // fit in 32 bits. The interval is set to 5 before each load, so the 0 must come from the load.
    for (const char *value : {"", "-10", "ten", "10s", "86401", "99999999999"}) {
        writefile(file, std::string("[watch]\ninterval=") + value + "\n");
        settings().watchinterval = 5;
        ASSERT_TRUE(loadconfiguration(file.string()));
        EXPECT_EQ(settings().watchinterval, 0u) << value;
    }
}

TEST_F(Configuration, ExistingModeAndSymbolicLinkAreKept) {
    const fs::path real = home.path() / "elsewhere/real.ini";
    writefile(real, "[uids]\n1=old\n");
    // Differs from the 0600 a new file gets, so the check at the end can tell a kept mode from a
    // fresh one.
    chmod(real.c_str(), 0640);
    fs::create_directories(file.parent_path());
    // The relative target counts from the directory of the link, two levels below the home
    // directory. A save that renamed its new file over the link itself would leave real.ini old
    // and fail the checks below.
    fs::create_symlink("../../elsewhere/real.ini", file);
    settings().uid = "new";
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(readfile(real).starts_with("[uids]\n1=new\n"));
    EXPECT_EQ(modeof(real), 0640u);
}

TEST_F(Configuration, DirectoryAtTheSettingsPath) {
    fs::create_directories(file);
    settings().uid = "kept";
    EXPECT_FALSE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().uid.str(), "kept");
    EXPECT_FALSE(saveconfiguration(file.string()));
    EXPECT_TRUE(fs::is_directory(file));
}

// Runs the call; false when it has not ended within a few seconds. A call
// held in opening the FIFO at the path is let go by opening its other end.
bool endsintime(const std::function<void()> &call, const fs::path &fifo) {
    std::promise<void> ended;
    std::thread runner([&] {
        call();
        ended.set_value();
    });
    // The promise is fulfilled only after the call returns, so a timeout here means that the call
    // is still running.
    const bool intime =
        ended.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening a FIFO for both reading and writing does not wait on Linux, and it gives a blocked
    // reader or writer its other end. Without it the join below would wait forever. The join
    // itself is needed because the thread uses references to this function's locals.
    if (!intime)
        close(open(fifo.c_str(), O_RDWR));
    runner.join();
    return intime;
}

TEST_F(Configuration, FifosAndDevicesAreNeitherReadNorReplaced) {
    fs::create_directories(file.parent_path());
    const fs::path fifo = home.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a FIFO", [&] { fs::create_symlink(fifo, file); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
    };
    for (const Case &c : cases) {
        // Removes a link itself and not its target, so the shared FIFO and /dev/zero stay. In the
        // first round there is nothing to remove, which is no error.
        fs::remove(file);
        c.make();
        settings().uid = "kept";
        // Starts as true, so the false expected below must come from the call.
        bool loaded = true;
        EXPECT_TRUE(endsintime([&] { loaded = loadatcreate(); }, file)) << c.name;
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(settings().uid.str(), "kept") << c.name;
        if (std::string_view(c.name).ends_with("/dev/zero"))
            continue;
        bool saved = true;
        EXPECT_TRUE(endsintime([&] { saved = saveatclose({"a"}, "u"); }, file)) << c.name;
        EXPECT_FALSE(saved) << c.name;
        // is_fifo follows links, so the check of file holds for the FIFO and for the link to one,
        // and fails if a regular file was put in its place.
        EXPECT_TRUE(fs::is_fifo(fifo)) << c.name;
        EXPECT_TRUE(fs::is_fifo(file)) << c.name << " is still there";
    }
}

TEST_F(Configuration, OversizedFileIsNeitherReadNorReplaced) {
    // One MiB is 1048576 bytes. The x's alone fill it, and the other 15 bytes put the file over
    // the limit.
    const std::string big = "[uids]\n1=old\n;" + std::string(1 << 20, 'x') + "\n";
    writefile(file, big);
    settings().uid = "kept";
    EXPECT_FALSE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().uid.str(), "kept");
    EXPECT_FALSE(saveconfiguration(file.string()));
    EXPECT_EQ(readfile(file), big);

    // The text before the x's is 12 bytes long: 7 for the section line, 4 for the uid line and 1
    // for the semicolon. The file is thus exactly 1 MiB.
    writefile(file, "[uids]\n1=x\n;" + std::string((1 << 20) - 12, 'x'));
    EXPECT_EQ(fs::file_size(file), 1u << 20);
    EXPECT_TRUE(loadconfiguration(file.string())) << "1 MiB itself still reads";
}

// The temporary files beside the settings file.
std::vector<std::string> temporaries(const fs::path &file) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename() != file.filename())
            names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets both times back without following a link; otherwise ageing a link to the settings file
// would age the settings file.
void ageby(const fs::path &path, std::chrono::seconds age) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST_F(Configuration, KilledSavesLeaveNothingPastTheNextSave) {
    // The longest values make 65 times 255, or 16575 bytes, so a save has something to write when
    // the kill comes.
    settings().uid = std::string(255, 'u');
    for (auto &slot : settings().urls)
        slot = std::string(255, 's');
    ASSERT_TRUE(saveconfiguration(file.string()));
    // The kill comes 150 microseconds later in each round, from 0 up to 2850, to hit different
    // steps of a save. SIGKILL cannot be caught, so the child has no chance to clean up after
    // itself.
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            for (;;)
                saveconfiguration(file.string());
        // Once a save of the child has ended, kill it somewhere in the next.
        const auto written = fs::last_write_time(file);
        // Keeps the round from hanging if the child never completes a save.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fs::last_write_time(file) == written && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const auto into = std::chrono::steady_clock::now() + std::chrono::microseconds(150 * round);
        while (std::chrono::steady_clock::now() < into)
            std::this_thread::yield();
        kill(child, SIGKILL);
        // Reaps the child, so that no save of its own is still running when the directory is
        // listed.
        waitpid(child, nullptr, 0);
    }
    const auto left = temporaries(file);
    // The leftovers are seconds old at most and a save spares fresh ones, so they are made 61
    // seconds old first.
    for (const std::string &name : left)
        ageby(file.parent_path() / name, std::chrono::seconds(61));
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_EQ(temporaries(file), std::vector<std::string>{}) << left.size() << " were left";
}

TEST_F(Configuration, OnlyOurOwnOldTemporariesAreRemoved) {
    writefile(file, "[uids]\n1=old\n");
    const fs::path dir = file.parent_path();
    // Sorted as temporaries() gives them.
    const std::vector<std::string> kept = {"da7daruz.ini.1234567", "da7daruz.ini.Fresh1",
                                           "da7daruz.ini.Link12",  "da7daruz.ini.Other1",
                                           "da7daruz.ini.tmp",     "other.ini.Abc123"};
    // Only the two Old names should go: they have the settings file's name, a dot and six
    // characters, are regular files, are ours and are old. Each other name misses one of these:
    // 1234567 has seven characters, tmp has three, and other.ini is another file's.
    for (const char *name :
         {"da7daruz.ini.Old123", "da7daruz.ini.Old456", "da7daruz.ini.Fresh1",
          "da7daruz.ini.Other1", "da7daruz.ini.tmp", "da7daruz.ini.1234567", "other.ini.Abc123"})
        writefile(dir / name, "partial");
    fs::create_symlink("da7daruz.ini", dir / "da7daruz.ini.Link12");
    // Giving a file to another user needs privileges, so this test stops here when it runs without
    // them.
    ASSERT_EQ(chown((dir / "da7daruz.ini.Other1").c_str(), geteuid() + 1, getegid()), 0);
    // With Fresh1 alone left young, age cannot be what saves the other names.
    for (const std::string &name : temporaries(file))
        if (name != "da7daruz.ini.Fresh1")
            ageby(dir / name, std::chrono::seconds(61));
    ASSERT_TRUE(saveconfiguration(file.string()));
    EXPECT_EQ(temporaries(file), (std::vector<std::string>{kept.begin(), kept.end()}));
}

TEST_F(Configuration, DirectoryThatCannotBeMade) {
    writefile(home.path() / "plain", "a file, not a directory");
    EXPECT_FALSE(saveconfiguration((home.path() / "plain/sub/da7daruz.ini").string()));
}

TEST_F(Configuration, WriteFailingPartWayKeepsTheOldFile) {
    writefile(file, "[uids]\n1=old\n");
    const std::string before = readfile(file);
    settings().uid = std::string(255, 'u');
    for (auto &slot : settings().urls)
        slot = std::string(255, 's');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write past the limit normally kills the process with SIGXFSZ. Ignored, the signal
        // gives way to a failing write, which the save has to handle. The limit of 1000 bytes is
        // far below the 16575 bytes of values, and it is set in the child only.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
        // Leaves at once, so the child does not run the rest of the tests or remove the home
        // directory it shares with its parent.
        _exit(saveconfiguration(file.string()) ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the save must report the failure";
    EXPECT_EQ(readfile(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1)
        << "no temporary file stays behind";
}

TEST_F(Configuration, CreateAndCloseSteps) {
    ASSERT_TRUE(loadatcreate());
    EXPECT_EQ(settings().userdir.str(), home.path().string());
    EXPECT_EQ(settings().cfgfilename, file.string());
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_FALSE(fs::exists(file));

    // Not in the list given to saveatclose, so it must be gone from the file: the list replaces
    // the slots as a whole.
    settings().urls[40] = "dropped at close";
    ASSERT_TRUE(saveatclose({"b", std::string(300, 'x')}, std::string(256, 'i')));
    std::array<std::string, 64> urls;
    urls[0] = "b";
    urls[1] = std::string(255, 'x');
    EXPECT_EQ(readfile(file), newfile(std::string(255, 'i'), urls));

    settings() = TSettings();
    ASSERT_TRUE(loadatcreate());
    EXPECT_EQ(settings().urls[1].str(), std::string(255, 'x'));
}

TEST_F(Configuration, UnreadableFileAtCreation) {
    fs::create_directories(file);
    EXPECT_FALSE(loadatcreate());
    EXPECT_FALSE(saveatclose({}, ""));
}

TEST_F(Configuration, PathsFromTheHomeDirectory) {
    EXPECT_EQ(settingsdirectory(""), "/.config/da7daruz/");
    EXPECT_EQ(settingsfile(""), "/.config/da7daruz/da7daruz.ini");
    EXPECT_EQ(settingsfile("/home/g"), "/home/g/.config/da7daruz/da7daruz.ini");
    EXPECT_EQ(settingsdirectory("/home/g"), "/home/g/.config/da7daruz/");
}

// The part after HOME is 18 bytes for the directory and 30 with the file name. The directory path
// of 244 bytes still fits and is made, but the file path of 256 does not, so nothing is read or
// written.
TEST_F(Configuration, HomeTooLongForTheSettingsPath) {
    // 226 bytes of HOME make the file path 256 bytes long.
    const fs::path longhome = home.path() / std::string(225 - home.path().string().size(), 'h');
    fs::create_directories(longhome);
    ASSERT_EQ(longhome.string().size(), 226u);
    setenv("HOME", longhome.c_str(), 1);
    EXPECT_FALSE(loadatcreate());
    EXPECT_FALSE(saveatclose({"a"}, "u"));
    EXPECT_TRUE(fs::is_directory(longhome / ".config/da7daruz"));
    EXPECT_FALSE(fs::exists(longhome / ".config/da7daruz/da7daruz.ini"));
}

} // namespace
