/*
 * Runs the whole program start inside the test, with refused arguments and then up to a visible
 * window, and checks what the user would see.
 */
#include "app/startup.h"
#include "frmmain/frmmain.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

int runstartup(std::vector<std::string> args) {
    args.insert(args.begin(), "da7daruz");
    std::vector<char *> argv;
    // argv points into args, so args must not change from here on. The closing null is not part of
    // the count passed to startup.
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return startup(static_cast<int>(args.size()), argv.data(), TBuildStamp{});
}

TEST(Startup, RefusedArgumentShowsTheBoxAndWritesNothing) {
    for (const char *bad : {"-H", "--Help", "-hh", "--help=1", " -h", "--he", "-l", "--lang"}) {
        TModalWatch watch;
        testing::internal::CaptureStdout();
        // The -h after the bad argument must not print anything either.
        const int status = runstartup({bad, "-h"});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << bad;
        EXPECT_EQ(out, "") << bad;
        ASSERT_EQ(watch.seen.size(), 1u) << bad;
        const TSeenBox &box = watch.seen.front();
        EXPECT_EQ(box.text, "There are one or more bad parameters in command line.");
        EXPECT_EQ(box.title, "");
        EXPECT_EQ(box.buttons, QStringList{"OK"});
        EXPECT_TRUE(box.plaintext);
        EXPECT_TRUE(box.modal);
    }
}

TEST(Startup, EmptyFirstArgumentStartsTheWindow) {
    TTempHome home;
    QString title;
    bool shown = false;
    // Queued before startup and run once its event loop turns, when Form1 has to exist; closing
    // the window lets startup return.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(Form1, nullptr);
        shown = Form1->isVisible();
        title = Form1->windowTitle();
        Form1->close();
    });
    EXPECT_EQ(runstartup({"", "-h"}), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "DA7DAruz v0.3");
    EXPECT_EQ(QApplication::applicationName(), "DA7DAruz");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "DA7DAruz");
    EXPECT_EQ(Form1, nullptr);
}

} // namespace
