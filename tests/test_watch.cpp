// The window's watch: a read by itself every interval, chosen from the read
// button's menu, kept in the settings, and quiet about its failures.
#include "frmmain/frmmain.h"
#include "frmmain/readtime.h"
#include "frmmain/watch.h"
#include "settings/configuration.h"
#include "tests/support/bounds.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/temphome.h"

#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

std::string readfile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A device that answers that many complete reads, and when each request came.
class TRepeatingDevice {
public:
    explicit TRepeatingDevice(std::size_t reads, const std::string &title = "Room 7")
        : device(repeated(reads, title), "127.0.0.1", [this] {
              const std::lock_guard hold(lock);
              times.push_back(clock::now());
          }) {}
    std::string url() const { return device.url(); }
    std::vector<clock::time_point> requests() const {
        const std::lock_guard hold(lock);
        return times;
    }

private:
    static std::vector<TReplyScript> repeated(std::size_t reads, const std::string &title) {
        std::vector<TReplyScript> scripts;
        for (std::size_t i = 0; i < reads; ++i)
            for (TReplyScript &script : goodreplies(title))
                scripts.push_back(std::move(script));
        return scripts;
    }
    mutable std::mutex lock;
    std::vector<clock::time_point> times;
    TLoopbackDevice device;
};

class Watching : public testing::Test {
protected:
    void SetUp() override { settings() = TSettings(); }

    TForm1 &open() {
        form = std::make_unique<TForm1>();
        form->setwaitlimit(5000);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    bool waitfor(const std::function<bool()> &done, std::chrono::milliseconds within) {
        return QTest::qWaitFor(done, static_cast<int>(within.count()));
    }
    // The time of the reading on show, as the title gives it.
    QString readingtime() const {
        return form->readingtime() ? readtime(*form->readingtime()) : QString();
    }

    TTempHome home;
    const fs::path file = home.path() / ".config/da7daruz/da7daruz.ini";
    TModalWatch boxes;
    std::unique_ptr<TForm1> form;
};

// Chosen from the read button's menu by keys alone: the watch reads at once
// and the title tells the time of its last good read; Ctrl+Shift+R turns it
// off and on again at the interval chosen last.
TEST_F(Watching, TheMenuByKeysTurnsItOn) {
    open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TRepeatingDevice device(3);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    form->SpeedButton1->setFocus(Qt::TabFocusReason);
    QMenu *menu = form->watcher()->menu();
    for (const auto &[key, held] :
         {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(form->SpeedButton1, key, held);
        ASSERT_TRUE(waitfor([&] { return QApplication::activePopupWidget() == menu; }, prompt))
            << key;
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(waitfor([&] { return !QApplication::activePopupWidget(); }, prompt));
    }
    EXPECT_FALSE(form->watcher()->on());
    QTest::keyClick(form->SpeedButton1, Qt::Key_Menu);
    ASSERT_TRUE(waitfor([&] { return QApplication::activePopupWidget() == menu; }, prompt));
    // "Read now", then past the line, "Read every 10 s".
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(menu->activeAction()->text(), "Read every 10 s");
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(form->watcher()->interval(), std::chrono::seconds(10));
    ASSERT_TRUE(waitfor([&] { return device.requests().size() == 5 && !form->reading(); }, prompt));
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Room 7 \u2014 " + readingtime());

    // The offscreen platform leaves the closed menu the active window.
    QApplication::setActiveWindow(form.get());
    QTest::keyClick(form->ComboBox1, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(form->watcher()->on());
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Room 7");
    QTest::keyClick(form->ComboBox1, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form->watcher()->interval(), std::chrono::seconds(10));
    ASSERT_TRUE(
        waitfor([&] { return device.requests().size() == 10 && !form->reading(); }, prompt));
    EXPECT_TRUE(boxes.seen.empty());
}

// One read after the other, each an interval after the end of the one
// before; a failed one shows no box but says so, with its time, in the
// status bar, while the title keeps the time of the last good read. A read
// a person asks for still shows its box.
TEST_F(Watching, ReadsAnIntervalApartAndFailsQuietly) {
    open();
    // One read more than waited for: a slow machine may start it before the
    // device goes.
    auto device = std::make_unique<TRepeatingDevice>(4);
    form->ComboBox1->setEditText(QString::fromStdString(device->url()));
    const auto interval = std::chrono::seconds(1);
    form->watcher()->setinterval(interval);
    ASSERT_TRUE(
        waitfor([&] { return device->requests().size() == 15; }, 2 * interval + 3 * prompt));
    const auto times = device->requests();
    for (std::size_t read = 1; read < 3; ++read) {
        const auto gap = times[5 * read] - times[5 * read - 1];
        // Timers round to the millisecond.
        EXPECT_GE(gap, interval - std::chrono::milliseconds(50)) << "read " << read;
        EXPECT_LT(gap, interval + prompt) << "read " << read;
    }
    ASSERT_TRUE(waitfor([&] { return !form->reading(); }, prompt));
    const QString goodtime = readingtime();
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Room 7 \u2014 " + goodtime);

    device.reset();
    ASSERT_TRUE(
        waitfor([&] { return form->panels[0]->text().contains("Cannot"); }, interval + prompt));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d Cannot read data from this URL!$")
                    .match(form->panels[0]->text())
                    .hasMatch())
        << form->panels[0]->text().toStdString();
    EXPECT_EQ(form->panels[0]->toolTip(), form->panels[0]->text()) << "too long for its panel";
    EXPECT_EQ(form->Label3->text(), QStringLiteral("\u2013 \u00B0C"));
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 \u2014 " + goodtime);

    ASSERT_TRUE(waitfor([&] { return !form->reading(); }, prompt));
    form->SpeedButton1->click();
    ASSERT_TRUE(waitfor([&] { return !boxes.seen.empty(); }, prompt));
    EXPECT_EQ(boxes.seen[0].text, "Cannot read data from this URL!");
}

// The watch is kept at the close, and at the next start the window shows the
// URL it watched and watches again; a file without one starts as before.
TEST_F(Watching, GoesOnAtTheNextStart) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "; mine\n[uids]\n1=u\n[urls]\n1=http://other\n";
    open();
    TRepeatingDevice device(2);
    const QString url = QString::fromStdString(device.url());
    form->ComboBox1->setEditText(url);
    form->watcher()->setinterval(std::chrono::seconds(10));
    ASSERT_TRUE(waitfor([&] { return device.requests().size() == 5 && !form->reading(); }, prompt));
    form->close();
    const std::string saved = readfile(file);
    EXPECT_EQ(saved.rfind("; mine\n[uids]\n1=u\n\n[urls]\n1=http://other\n2=\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("\n\n[watch]\ninterval=10\nurl=" + device.url() + "\n"), std::string::npos)
        << saved;

    settings() = TSettings();
    form.reset();
    open();
    EXPECT_EQ(form->ComboBox1->text(), url);
    EXPECT_EQ(form->watcher()->interval(), std::chrono::seconds(10));
    ASSERT_TRUE(
        waitfor([&] { return device.requests().size() == 10 && !form->reading(); }, prompt));
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Room 7 \u2014 " + readingtime());

    // Turned off, it is off at the next start, with the URL box empty.
    form->watcher()->setinterval(std::chrono::seconds(0));
    form->close();
    EXPECT_NE(readfile(file).find("[watch]\ninterval=0\n"), std::string::npos);
    settings() = TSettings();
    form.reset();
    open();
    EXPECT_FALSE(form->watcher()->on());
    EXPECT_EQ(form->ComboBox1->text(), "");
    EXPECT_TRUE(boxes.seen.empty());
}

} // namespace
