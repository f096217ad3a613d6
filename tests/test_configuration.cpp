#include "settings/configuration.h"
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readfile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writefile(const fs::path &path, const std::string &content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

mode_t modeof(const fs::path &path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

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
    const fs::path file = home.path() / ".config/da7daruz/da7daruz.ini";
};

TEST_F(Configuration, NewFileHasTheExactLinesAndOwnerOnlyMode) {
    settings().uid = "u1";
    settings().urls[0] = "http://a";
    settings().urls[5] = "http://f";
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

TEST_F(Configuration, MissingFileLoadsAsEmpty) {
    settings().uid = "stale";
    EXPECT_TRUE(loadconfiguration(file.string()));
    EXPECT_EQ(settings().uid.str(), "");
}

TEST_F(Configuration, SaveLoadSaveGivesTheSameBytes) {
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

TEST_F(Configuration, ExistingModeAndSymbolicLinkAreKept) {
    const fs::path real = home.path() / "elsewhere/real.ini";
    writefile(real, "[uids]\n1=old\n");
    chmod(real.c_str(), 0640);
    fs::create_directories(file.parent_path());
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
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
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
    EXPECT_EQ(settingsdirectory(std::string(250, 'h')).size(), 255u);
}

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
