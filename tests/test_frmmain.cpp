/*
 * Drives the main window TForm1 with real clicks, keys and event loops, and checks what it shows,
 * saves and tells a screen reader. The tests, bar one of readtime(), build on the fixture Form,
 * which resets the global settings and opens the window. A read is started by putting a loopback
 * device's URL in ComboBox1 and pressing the button or a key; it runs while Qt handles events, so
 * a test can act during it through timers or by pumping events, until reading() is false again.
 * The fixture's watch records the message boxes, and tests count them in watch.seen. Process-wide
 * state such as settings, application font and environment must be in place before open(), as a
 * window takes it in when it is created.
 */
#include "app/endsignals.h"
#include "frmmain/frmmain.h"
#include "frmmain/readtime.h"
#include "frmmain/watch.h"
#include "settings/configuration.h"
#include "tests/support/bounds.h"
#include "tests/support/fullqueue.h"
#include "tests/support/groupbox.h"
#include "tests/support/loopbackdevice.h"
#include "tests/support/modalwatch.h"
#include "tests/support/resolvernamespace.h"
#include "tests/support/silentdevice.h"
#include "tests/support/temphome.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSizeGrip>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Joined to a number and to nonumber alike: a readout without a reading keeps its unit and shows a
// dash before it.
const QString degrees = QStringLiteral(" \u00B0C");
// What a readout shows in place of the number while there is no reading.
const QString nonumber = QStringLiteral("\u2013");

// Asks Qt's accessibility layer instead of the widget's own properties, so the tests see what a
// screen reader would be told. The widget must exist and have an interface there, since the result
// of the query is used unchecked.
QString accessible(QWidget *widget, QAccessible::Text which) {
    return QAccessible::queryAccessibleInterface(widget)->text(which);
}

// Packs the colour with red in the lowest byte and blue in the third, the order the TColour
// constants use, so the two compare directly. Pure red (255, 0, 0) gives 0x0000FF and aqua (0,
// 255, 255) gives 0xFFFF00. The palette's text colour is read, so a label has to be coloured
// through its palette to be seen here.
TColour colourof(const QLabel *label) {
    const QColor c = label->palette().color(QPalette::WindowText);
    return static_cast<TColour>(c.red() | c.green() << 8 | c.blue() << 16);
}

// Reads the bytes unchanged, so line ends and blank lines count in comparisons. A file that cannot
// be opened gives an empty string instead of an error, which then shows up as a failed comparison
// in the test.
std::string readfile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The members are destroyed in reverse order: the window goes first, while watch and the home
// directory still exist. A test can therefore end with its window open.
class Form : public testing::Test {
protected:
    // The settings live in one object shared by the whole process. Without this reset, the URLs
    // and UID of an earlier test would turn up in the next test's window.
    void SetUp() override { settings() = TSettings(); }

    // Can be called again in one test: the new window is built before the assignment destroys the
    // old one. It waits until the window is exposed, because geometry, focus and painting are
    // settled only for a shown window.
    TForm1 &open() {
        form = std::make_unique<TForm1>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    // Clicks the read button and waits for the read to end, as a user does.
    void readnow() {
        // click() does nothing on a disabled button, so ComboBox1 must hold a text first;
        // otherwise reading() stays false, the wait returns at once and the test checks a window
        // that has read nothing.
        form->SpeedButton1->click();
        awaitread();
    }
    // Also used alone, after a read that a key started. qWaitFor handles events while it waits,
    // and without them the read could not get on; the 30 seconds only keep a hung read from
    // blocking the run.
    void awaitread() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->reading(); }, 30000));
    }
    // Returns once the controls have followed the new size, which can take some turns of the event
    // loop. Two landmarks tell: the width of the left panel, w / 2 - 6 in integer division (359
    // gives 173, 360 gives 174), and the status bar's last row, h - 1 since QRect::bottom() is
    // inclusive. A size below the window's minimum would never meet them.
    void resizeto(int w, int h) {
        form->resize(w, h);
        // qWaitFor takes milliseconds as an int, whatever unit prompt counts in.
        const int within =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(prompt).count());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Bevel2->width() == w / 2 - 6; }, within));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->StatusBar1->geometry().bottom() == h - 1; },
                                    within));
    }
    // The order is a contract with the expected arrays in the tests: index i is Shape(i + 3).
    // Indexes 0 to 3 lie in GroupBox1, 4 to 7 in GroupBox2, 8 to 11 in GroupBox3 and 12 to 14 in
    // GroupBox4.
    std::vector<TShape *> lamps() const {
        return {form->Shape3,  form->Shape4,  form->Shape5,  form->Shape6,  form->Shape7,
                form->Shape8,  form->Shape9,  form->Shape10, form->Shape11, form->Shape12,
                form->Shape13, form->Shape14, form->Shape15, form->Shape16, form->Shape17};
    }

    // Must stay before file, whose path is worked out from it when the fixture is built.
    TTempHome home;
    const fs::path file = home.path() / ".config/da7daruz/da7daruz.ini";
    // Its list seen grows by one entry for each box with text, title and buttons; a function put
    // in onbox runs while the box is still open, which lets a test look at the window behind it or
    // act at that moment.
    TModalWatch watch;
    std::unique_ptr<TForm1> form;
};

// children() lists widgets in stacking order, so this pins down which control lies over which, as
// well as the names. Adding, raising or lowering a control changes the list.
TEST_F(Form, ControlsInTheirOrder) {
    open();
    const QStringList top = {"Shape2",       "Shape1",    "ComboBox1",  "SpeedButton1",
                             "Bevel1",       "Bevel2",    "Bevel3",     "Label1",
                             "Label2",       "Label3",    "Label4",     "GroupBox1",
                             "GroupBox2",    "GroupBox3", "StatusBar1", "SpeedButton2",
                             "SpeedButton3", "Edit1",     "GroupBox4"};
    QStringList seen;
    // Layouts, timers and actions are children too, but no controls, and would upset the order.
    for (QObject *child : form->children())
        if (child->isWidgetType())
            seen << child->objectName();
    EXPECT_EQ(seen, top);

    const std::pair<const char *, QStringList> groups[] = {
        {"GroupBox1",
         {"Bevel4", "Shape3", "Label5", "Bevel5", "Shape4", "Label6", "Bevel6", "Shape5", "Label7",
          "Bevel7", "Shape6", "Label8"}},
        {"GroupBox2",
         {"Bevel8", "Shape7", "Label9", "Bevel9", "Shape8", "Label10", "Bevel10", "Shape9",
          "Label11", "Bevel11", "Shape10", "Label12"}},
        {"GroupBox3",
         {"Bevel12", "Shape11", "Label13", "Bevel13", "Shape12", "Label14", "Bevel14", "Shape13",
          "Label15", "Bevel15", "Shape14", "Label16"}},
        {"GroupBox4", {"Bevel16", "Shape15", "Bevel17", "Shape16", "Bevel18", "Shape17"}},
    };
    // The sum checks the tables themselves: 19 controls directly in the window, 12 in each of the
    // first three groups and 6 in the fourth make 61.
    int count = top.size();
    for (const auto &[name, rows] : groups) {
        QStringList inside;
        // The result of findChild is used unchecked, so renaming a group box stops the test here
        // with a crash instead of a failed comparison.
        for (QObject *child : form->findChild<QGroupBox *>(name)->children())
            if (child->isWidgetType())
                inside << child->objectName();
        EXPECT_EQ(inside, rows) << name;
        count += rows.size();
    }
    EXPECT_EQ(count, 61);
}

// The state before any settings or reading exist. The buttons are disabled because the URL box is
// empty, and the lamps have start colours of their own, darker than the ones a failed read leaves
// behind.
TEST_F(Form, FirstStartWithoutSettings) {
    open();
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3");
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->ComboBox1->text(), "");
    EXPECT_EQ(form->ComboBox1->count(), 0);
    for (QToolButton *button : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->autoRaise());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
    }
    EXPECT_EQ(form->Label3->text(), nonumber + degrees);
    EXPECT_EQ(form->Label4->text(), nonumber + " %");
    // The colours are written 0xBBGGRR: 0x004C00 is a dark green for the first four lamps,
    // 0x00004C a dark red for the next four and 0x006464 a dark yellow for the other seven.
    const auto shapes = lamps();
    for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(shapes[i]->brushcolour(), i < 4 ? 0x004C00u : i < 8 ? 0x00004Cu : 0x006464u) << i;
    EXPECT_EQ(form->Shape1->brushcolour(), 0x4D0000u);
    EXPECT_EQ(form->Shape2->brushcolour(), 0x4D0000u);
    for (QLabel *panel : form->panels)
        EXPECT_EQ(panel->text(), "");
    // The window opens one pixel taller than its minimum; GroupsFollowALargerFont expects the same
    // difference of one when the theme needs more room.
    EXPECT_EQ(form->minimumSize(), QSize(306, 550));
    EXPECT_EQ(form->size(), QSize(359, 551));
    // QIcon::pixmap gives at most the size asked for and less if the icon has no image that large,
    // so this proves that an image of at least 32 pixels is there.
    EXPECT_EQ(form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    EXPECT_TRUE(watch.seen.empty());
}

TEST_F(Form, LooksOfTheControls) {
    open();
    for (QLabel *label : {form->Label1, form->Label2, form->Label3, form->Label4})
        EXPECT_EQ(colourof(label), clAqua) << label->objectName().toStdString();
    for (QLabel *label : {form->Label3, form->Label4}) {
        EXPECT_TRUE(label->font().bold());
        // pixelSize() is -1 for a font set in points, so this also checks that the size is fixed
        // in pixels and does not follow the screen's resolution.
        EXPECT_EQ(label->font().pixelSize(), 20);
    }
    form->Edit1->setText("abc");
    // text() gives "abc" even in a masked box; displayText() gives what is really drawn.
    EXPECT_EQ(form->Edit1->displayText(), "***");
    EXPECT_TRUE(form->StatusBar1->isSizeGripEnabled());
    const int widths[] = {100, 150, 100};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(form->panels[i]->width(), widths[i]);
    EXPECT_EQ(form->panels[0]->alignment(), Qt::AlignCenter);
    EXPECT_EQ(form->panels[1]->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(form->panels[2]->alignment() & Qt::AlignLeft);

    QStringList hinted, focusable;
    // findChildren goes down into composite controls as well, such as the combo box with its inner
    // line edit, so only widgets that have a name are judged.
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        if (widget->objectName().isEmpty())
            continue;
        if (!widget->toolTip().isEmpty())
            hinted << widget->objectName();
        if (widget->focusPolicy() != Qt::NoFocus)
            focusable << widget->objectName();
    }
    // The lists come out in the order of the widget tree; sorting them makes the comparison
    // independent of it.
    hinted.sort();
    focusable.sort();
    EXPECT_EQ(hinted,
              (QStringList{"ComboBox1", "Edit1", "SpeedButton1", "SpeedButton2", "SpeedButton3"}));
    EXPECT_EQ(focusable,
              (QStringList{"ComboBox1", "Edit1", "SpeedButton1", "SpeedButton2", "SpeedButton3"}));
    // Tab: the two boxes, then the three buttons; a click takes no focus.
    QWidget *at = form->ComboBox1;
    for (QWidget *expected : std::initializer_list<QWidget *>{
             form->Edit1, form->SpeedButton1, form->SpeedButton2, form->SpeedButton3}) {
        QWidget *next = at->nextInFocusChain();
        // The focus chain holds widgets that take no focus and also the inner parts of a control,
        // such as the line edit inside ComboBox1. Both are stepped over, as Tab would seem to do
        // to a user. The chain is a ring, so the loop ends at the latest when it comes back to the
        // widget it started from.
        while (next->focusPolicy() == Qt::NoFocus || at->isAncestorOf(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected) << "after " << at->objectName().toStdString();
        at = next;
    }
    for (QToolButton *button : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3})
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
}

// The keys are in the buttons' hints, and the empty boxes say what goes in
// them, but only while empty: a placeholder is no name, which stays.
TEST_F(Form, KeysAndBoxesAPersonCanFind) {
    open();
    EXPECT_EQ(form->SpeedButton1->toolTip(), "Read data from device (F5)");
    EXPECT_EQ(form->SpeedButton2->toolTip(), "Add URL to list (Ctrl++)");
    EXPECT_EQ(form->SpeedButton3->toolTip(), "Remove URL from list (Ctrl+-)");
    // lineEdit() is null unless the combo box is editable, so the test relies on ComboBox1 staying
    // so.
    QLineEdit *url = form->ComboBox1->lineEdit();
    EXPECT_EQ(url->placeholderText(), "http://controller:port");
    EXPECT_EQ(form->Edit1->placeholderText(), "UID");
    for (QLineEdit *box : {url, form->Edit1}) {
        // Drawn only over an empty box: compare what an empty and a filled
        // box paint with and without the placeholder.
        auto painted = [box] { return box->grab().toImage(); };
        box->clear();
        const QImage withplaceholder = painted();
        const QString placeholder = box->placeholderText();
        box->setPlaceholderText(QString());
        // The picture without the placeholder has to differ from the one taken before; if they
        // were equal, the hint would not have been painted at all.
        EXPECT_NE(painted(), withplaceholder) << placeholder.toStdString();
        box->setText("x");
        const QImage filled = painted();
        // Gives the second picture of the filled box its placeholder, and leaves the box as it was
        // found.
        box->setPlaceholderText(placeholder);
        EXPECT_EQ(painted(), filled) << placeholder.toStdString();
        box->clear();
    }
    EXPECT_EQ(form->ComboBox1->accessibleName(), "URL");
    EXPECT_EQ(form->Edit1->accessibleName(), "UID");
}

// Both panels get width / 2 - 6, and the gaps are 4 pixels. At 359 the right panel starts at 4 +
// 173 + 4 = 181 and ends before 354, leaving 5 pixels; at 360 it starts at 182 and ends before
// 356, leaving 4. An odd width thus puts its spare pixel at the right edge and the panels stay
// equal.
TEST_F(Form, ReadoutPanelsShareTheWidth) {
    open();
    struct Case {
        int width, panel, humidityright;
    };
    for (const Case c : {Case{306, 147, 302}, Case{359, 173, 354}, Case{360, 174, 356}}) {
        resizeto(c.width, 551);
        EXPECT_EQ(form->Bevel2->width(), c.panel) << c.width;
        EXPECT_EQ(form->Bevel3->width(), c.panel) << c.width;
        EXPECT_EQ(form->Bevel3->x(), 4 + c.panel + 4) << c.width;
        EXPECT_EQ(form->Bevel3->x() + form->Bevel3->width(), c.humidityright) << c.width;
        EXPECT_EQ(form->Shape2->geometry(), form->Bevel3->geometry().adjusted(2, 2, -2, -2));
        // Compares doubled centres to stay in whole numbers, so the permitted difference of 1 is
        // half a pixel, which cannot be avoided when one width is odd and the other even.
        const int offcentre = 2 * form->Label4->x() + form->Label4->width() -
                              (2 * form->Bevel3->x() + form->Bevel3->width());
        EXPECT_LE(std::abs(offcentre), 1) << "the reading stays centred";
    }
}

// QRect::right() is x + width - 1, so w - 5 means four free pixels at the edge: at width 359 the
// last column used is 354 and 355 to 358 stay free. In the same way "x() - 5" is a gap of four
// pixels to the neighbour, and "x() - 9" one of eight.
TEST_F(Form, AnchoringAtEverySize) {
    open();
    // Taken at the opening height; the sizes below are at least as tall, so the groups must still
    // start here in each of them.
    const int grouptop = form->GroupBox3->y();
    for (const QSize size : {QSize(359, 551), QSize(500, 551), QSize(306, 700), QSize(640, 800)}) {
        resizeto(size.width(), size.height());
        const int w = size.width();
        const std::string where = std::to_string(w) + "x" + std::to_string(size.height());
        EXPECT_EQ(form->ComboBox1->geometry().right(), w - 5) << where;
        EXPECT_EQ(form->SpeedButton3->geometry().right(), w - 5) << where;
        EXPECT_EQ(form->SpeedButton2->geometry().right(), form->SpeedButton3->x() - 5) << where;
        EXPECT_EQ(form->SpeedButton1->geometry().right(), form->SpeedButton2->x() - 5) << where;
        EXPECT_EQ(form->Edit1->geometry().right(), form->SpeedButton1->x() - 5) << where;
        EXPECT_EQ(form->SpeedButton1->y(), form->Edit1->y()) << where;
        EXPECT_EQ(form->Edit1->y(), form->ComboBox1->geometry().bottom() + 5) << where;
        EXPECT_EQ(form->Bevel1->y(), form->Edit1->geometry().bottom() + 5) << where;
        EXPECT_EQ(form->Bevel2->y(), form->Edit1->geometry().bottom() + 11) << where;
        EXPECT_EQ(form->GroupBox1->y(), form->Bevel2->geometry().bottom() + 5) << where;
        EXPECT_EQ(form->GroupBox1->geometry().right(), w - 5) << where;
        EXPECT_EQ(form->GroupBox2->y(), form->GroupBox1->geometry().bottom() + 5) << where;
        EXPECT_EQ(form->GroupBox4->geometry().right(), w - 5) << where;
        EXPECT_EQ(form->GroupBox4->width(), 67) << where;
        EXPECT_EQ(form->GroupBox3->geometry().right(), form->GroupBox4->x() - 9) << where;
        EXPECT_EQ(form->GroupBox3->y(), grouptop) << "growing taller moves no group";
        EXPECT_EQ(form->StatusBar1->geometry().bottom(), size.height() - 1) << where;
        EXPECT_EQ(form->StatusBar1->width(), w) << where;
    }
}

// Absolute places at the opening width of 359. Heights depend on the theme's edit boxes, so
// vertical places are given relative to a neighbour. Across, the row adds up: Edit1 takes 4 to
// 273, then the buttons 278 to 300, 305 to 327 and 332 to 354, with gaps of four pixels.
TEST_F(Form, DesignBoundsAtTheDesignSize) {
    open();
    EXPECT_EQ(form->SpeedButton1->geometry(), QRect(278, form->Edit1->y(), 23, 23));
    EXPECT_EQ(form->SpeedButton2->geometry(), QRect(305, form->Edit1->y(), 23, 22));
    EXPECT_EQ(form->SpeedButton3->geometry(), QRect(332, form->Edit1->y(), 23, 22));
    EXPECT_EQ(form->Edit1->x(), 4);
    EXPECT_EQ(form->Edit1->width(), 270);
    EXPECT_EQ(form->Bevel1->width(), 351);
    EXPECT_EQ(form->Bevel1->height(), 13);
    EXPECT_EQ(form->Bevel2->geometry().size(), QSize(173, 61));
    EXPECT_EQ(form->Bevel3->x(), 181);
    EXPECT_EQ(form->Label1->pos(), form->Bevel2->pos() + QPoint(4, 4));
    EXPECT_EQ(form->Label3->y(), form->Bevel2->y() + 23);
    EXPECT_EQ(form->GroupBox1->size(), QSize(351, 128));
    EXPECT_EQ(form->GroupBox2->size(), QSize(351, 132));
    EXPECT_EQ(form->GroupBox3->size(), QSize(276, 129));
    EXPECT_EQ(form->GroupBox4->geometry(), QRect(288, form->GroupBox3->y(), 67, 129));
    // Lamp rows inside the groups' client areas.
    const QRect inputs = form->GroupBox1->contentsRect();
    // Measured from the client area, since the height of a group's title depends on the theme.
    // Four rows lie 26 pixels apart, hence 8 for the first and 8 + 3 * 26 = 86 for the last, and a
    // lamp sits 2 pixels inside its bevel on each side.
    EXPECT_EQ(form->Bevel4->geometry(), QRect(inputs.left() + 16, inputs.top() + 8, 30, 18));
    EXPECT_EQ(form->Bevel7->geometry(), QRect(inputs.left() + 16, inputs.top() + 86, 30, 18));
    EXPECT_EQ(form->Shape6->geometry(), QRect(inputs.left() + 18, inputs.top() + 88, 26, 14));
    EXPECT_EQ(form->Label8->x(), form->Bevel7->geometry().right() + 9);
    // Halving makes centres such as 40 and 41 compare equal, because a label of an even height
    // cannot be centred exactly on a row of an odd one, or the other way round.
    EXPECT_EQ(form->Label8->geometry().center().y() / 2, form->Bevel7->geometry().center().y() / 2);
    const QRect status = form->GroupBox4->contentsRect();
    EXPECT_EQ(form->Shape15->geometry(), QRect(status.left() + 18, status.top() + 18, 26, 14));
    EXPECT_EQ(form->Shape17->geometry(), QRect(status.left() + 18, status.top() + 70, 26, 14));
}

// The panels keep their places and widths at any window width. At 306 the third one, from 250 to
// 349, runs past the window's edge and so under the size grip, which has to stay on top to be
// usable with the mouse.
TEST_F(Form, StatusBarPanelsStandSideBySide) {
    open();
    QWidget *grip = form->StatusBar1->findChild<QSizeGrip *>();
    ASSERT_NE(grip, nullptr);
    for (const int w : {306, 359, 900}) {
        resizeto(w, 551);
        const int xs[] = {0, 100, 250}, widths[] = {100, 150, 100};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(form->panels[i]->x(), xs[i]) << w;
            EXPECT_EQ(form->panels[i]->width(), widths[i]) << w;
            EXPECT_EQ(form->panels[i]->height(), form->StatusBar1->height()) << w;
        }
        const QPoint gripcentre = grip->geometry().center();
        // childAt() gives the topmost child at the point, which is the one that gets the mouse.
        EXPECT_EQ(form->StatusBar1->childAt(gripcentre), grip) << "the grip lies over the panels";
    }
}

// Whether the rows of a group stay apart and inside its frame, below its title.
void expectrowsinside(const QGroupBox *group) {
    // The permitted area leaves one pixel for the frame at the left, right and bottom, and starts
    // right below the title: with the title ending at 15 and the frame at 130, rows may use 16 to
    // 129.
    const auto [title, frame] = grouprects(group);
    const QRect inside(frame.left() + 1, title.bottom() + 1, frame.width() - 2,
                       frame.bottom() - title.bottom() - 1);
    std::vector<QRect> rows;
    for (const QWidget *child : group->findChildren<QWidget *>())
        if (auto *bevel = dynamic_cast<const TBevel *>(child))
            rows.push_back(bevel->geometry());
    for (const QLabel *label : group->findChildren<QLabel *>()) {
        // A label belongs to the bevel whose height range holds the label's vertical centre. That
        // row then grows by a strip one pixel wide and as tall as the label, so a font taller than
        // the bevel counts against the neighbouring rows, while the width of the text does not.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QRect &r) {
            return r.top() <= label->geometry().center().y() &&
                   label->geometry().center().y() <= r.bottom();
        });
        // A fatal check in a helper leaves only the helper; the calling test goes on with the next
        // group.
        ASSERT_NE(row, rows.end()) << label->objectName().toStdString();
        *row = row->united(QRect(label->pos(), QSize(1, label->height())));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(inside.contains(rows[i])) << group->objectName().toStdString() << " row " << i;
        // Starting at i + 1 compares each pair once and no row with itself.
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_FALSE(rows[i].intersects(rows[j])) << group->objectName().toStdString();
    }
}

// A font half as large again needs taller groups. The test checks that the window opens taller,
// that rows stay apart at the opening size and at the smallest one, and that the lowest groups end
// above the status bar.
TEST_F(Form, GroupsFollowALargerFont) {
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() * 1.5);
    // The application font belongs to the whole process. It has to be larger while the window is
    // built, and is put back right after, or the windows of later tests would be built with it
    // too.
    QApplication::setFont(larger);
    open();
    QApplication::setFont(before);
    const int startheight = form->height();
    EXPECT_GT(startheight, 551) << "the window grows by what the theme needs";
    EXPECT_EQ(form->minimumHeight(), startheight - 1);
    for (const QSize size : {form->size(), QSize(306, startheight - 1)}) {
        resizeto(size.width(), size.height());
        for (QGroupBox *group :
             {form->GroupBox1, form->GroupBox2, form->GroupBox3, form->GroupBox4})
            expectrowsinside(group);
    }
    // The loop ended at the smallest size, so the opening size is set again before the distance to
    // the status bar is checked.
    resizeto(359, startheight);
    for (QGroupBox *group : {form->GroupBox3, form->GroupBox4})
        EXPECT_LE(group->geometry().bottom(), form->StatusBar1->y() - 1);
}

// Follows the settings through a whole life of the window. Of the URLs b, A, a and c the list
// keeps A, b, c: sorted without regard to case, with the second spelling of A dropped. Adding
// "new" and removing "b" leaves A, c, new, which are saved under 1, 2 and 3.
TEST_F(Form, SettingsComeInAtCreationAndGoOutAtClose) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "; mine\n[uids]\n1=secret\n[urls]\n1=b\n2=A\n3=a\n6=c\n";
    open();
    EXPECT_EQ(form->Edit1->text(), "secret");
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i)
        items << form->ComboBox1->itemText(i);
    EXPECT_EQ(items, (QStringList{"A", "b", "c"}));
    EXPECT_EQ(form->ComboBox1->text(), "");
    EXPECT_FALSE(form->SpeedButton1->isEnabled());

    QTest::keyClicks(form->ComboBox1, "new");
    form->SpeedButton2->click();
    form->ComboBox1->setEditText("b");
    form->SpeedButton3->click();
    // Text in the box that was not added to the list must not reach the file, whereas the UID is
    // saved as it stands in its box.
    form->ComboBox1->setEditText("typed, never added");
    form->Edit1->setText("changed");
    form->close();
    // Keys that were in the file keep their places; the others follow.
    std::string expected = "; mine\n[uids]\n1=changed\n\n[urls]\n1=A\n2=c\n3=new\n6=\n";
    // The file held the keys 1, 2, 3 and 6, so these come first, with 6 now empty; 4, 5 and 7 to
    // 64 follow as empty keys. The section thus ends up with 64 keys however few URLs there are.
    for (int key = 4; key <= 64; ++key)
        if (key != 6)
            expected += std::to_string(key) + "=\n";
    EXPECT_EQ(readfile(file), expected);
    EXPECT_TRUE(watch.seen.empty());
}

// Pasting stops at the first line break, be it a bare newline or a carriage return with newline.
// The rest of the clipboard is dropped and not joined on, so a UID cannot break the line it is
// saved on.
TEST_F(Form, PastedUidKeepsItsFirstLine) {
    open();
    QApplication::clipboard()->setText("X1\nY2");
    QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->Edit1->text(), "X1");
    // Pasting into the middle: with the cursor between a and b, "Q" goes in there and the cursor
    // ends behind it, at 2.
    form->Edit1->setText("ab");
    form->Edit1->setCursorPosition(1);
    QApplication::clipboard()->setText("Q\r\nR");
    QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->Edit1->text(), "aQb");
    EXPECT_EQ(form->Edit1->cursorPosition(), 2);

    form->Edit1->setText("X1");
    form->close();
    const std::string saved = readfile(file);
    EXPECT_NE(saved.find("[uids]\n1=X1\n\n[urls]\n"), std::string::npos) << saved;
    // Empties the shared settings, so that the second window can have the UID only from the file.
    settings() = TSettings();
    open();
    EXPECT_EQ(form->Edit1->text(), "X1");
    form->close();
    // Loading and saving without a change has to give the same bytes again.
    EXPECT_EQ(readfile(file), saved);
}

TEST_F(Form, UnreadableSettingsAreReportedAndTheProgramStillEnds) {
    // A directory at the file's own path makes both reading and writing fail. Taking permissions
    // away would not do when the tests run as root.
    fs::create_directories(file);
    open();
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Cannot read configuration file!");
    EXPECT_TRUE(form->isVisible());
    // The failure to save is reported, yet must not keep the window open.
    form->close();
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_EQ(watch.seen[1].text, "Cannot write configuration file!");
    EXPECT_FALSE(form->isVisible());
}

// What counts is the text in the box and not the list: one typed character enables the three
// buttons, and deleting it disables them.
TEST_F(Form, EnablingRuleFollowsTheText) {
    open();
    QTest::keyClick(form->ComboBox1, Qt::Key_H);
    for (QToolButton *button : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3})
        EXPECT_TRUE(button->isEnabled());
    QTest::keyClick(form->ComboBox1, Qt::Key_Backspace);
    for (QToolButton *button : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton3})
        EXPECT_FALSE(button->isEnabled());

    form->ComboBox1->setEditText("x");
    form->SpeedButton2->click();
    // Removing an entry clears the box as well, and this disables the buttons without a key having
    // been pressed.
    form->SpeedButton3->click();
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_EQ(form->ComboBox1->text(), "");
    EXPECT_FALSE(form->SpeedButton1->isEnabled());
}

// The five replies of a device in good order; value4 line 2 is no known word.
TEST_F(Form, ReadShowsTheDeviceState) {
    open();
    // Taken before the read, because an unknown word must leave the label as it was, whatever the
    // theme's colour is.
    const TColour before = colourof(form->Label15);
    TLoopbackDevice device(goodreplies("Greenhouse 1"));
    form->setwaitlimit(2000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    form->Edit1->setText("1234");
    readnow();

    EXPECT_TRUE(watch.seen.empty());
    EXPECT_EQ(form->Label3->text(), "23" + degrees);
    EXPECT_EQ(form->Label4->text(), "56 %");
    // A lamp has a lit and a dark shade: clLime and clGreen, clRed and clMaroon, clYellow and
    // clOlive. Lit here are Shape3, Shape8, Shape11, Shape16 and Shape17, the same ones that
    // NamesAndStatesForScreenReaders expects as "active".
    const TColour expected[] = {clLime,  clGreen,  clGreen,  clGreen,  clMaroon,
                                clRed,   clMaroon, clMaroon, clYellow, clOlive,
                                clOlive, clOlive,  clMaroon, clYellow, clLime};
    const auto shapes = lamps();
    for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(shapes[i]->brushcolour(), expected[i]) << "Shape" << i + 3;
    EXPECT_EQ(colourof(form->Label13), clRed);
    EXPECT_EQ(colourof(form->Label14), clGreen);
    EXPECT_EQ(colourof(form->Label15), before) << "an unknown word keeps the colour";
    EXPECT_EQ(colourof(form->Label16), clBlack);
    EXPECT_EQ(form->panels[1]->text(), "Running fine");
    EXPECT_EQ(form->panels[2]->text(), "Hyphae");
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Greenhouse 1");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// localhost, a name of /etc/hosts, is read at once.
TEST_F(Form, ReadsByANameOfTheHostsFile) {
    // The read's own wait limit is set high and the check below is bounded by prompt, so a lookup
    // that waits for some other name source fails the test instead of passing late. readnow()
    // would allow 30 seconds and is not used for that reason.
    open();
    TLoopbackDevice device(goodreplies("By name"));
    form->setwaitlimit(20000);
    form->ComboBox1->setEditText(
        QString::fromStdString("http://localhost:" + std::to_string(device.port())));
    form->Edit1->setText("1234");
    form->SpeedButton1->click();
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !form->reading(); },
                        std::chrono::duration_cast<std::chrono::milliseconds>(prompt).count()));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, prompt);
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_EQ(device.requests().size(), 5u);
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | By name");
}

// Where a resolver namespace's name server listens, in the copy of this
// test that runs inside the namespace.
constexpr const char *nameserverfd = "DA7DARUZ_TEST_NAMESERVER";

// Inside exec(), as a user reads: a name of the hosts file, a name from the
// name server and a name whose first address drops every connect read at
// once; with the name server silent the read fails
// with its box in about resolv.conf's time, and closing the window during
// such a lookup ends it at once. The window's read always carries the
// cancellation that closing uses. This test runs itself again in a mount
// namespace with a name server of its own, through c-ares.
TEST_F(Form, ReadsByNameInsideExec) {
    // The variable tells the two copies of the test apart: unset in the outer one, which starts
    // the inner copy and returns, and set to the number of the name server's socket in the inner
    // one.
    const char *inside = std::getenv(nameserverfd);
    if (!inside) {
        const auto outcome = inresolvernamespace(
            "hosts: files dns\n",
            [](int dns) -> std::string {
                // Clears the close-on-exec flag, without which the socket would be gone in the
                // program started below. Its number stays the same there and is passed on as text
                // in the environment.
                fcntl(dns, F_SETFD, 0);
                setenv(nameserverfd, std::to_string(dns).c_str(), 1);
                std::string filter = "--gtest_filter=Form.ReadsByNameInsideExec";
                // The first entry is the program's name and is skipped when arguments are read, so
                // the filter is given twice; which program runs is settled by /proc/self/exe.
                char *argv[] = {filter.data(), filter.data(), nullptr};
                pid_t child = -1;
                if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
                    return "cannot start the test inside the namespace";
                int status = 0;
                waitpid(child, &status, 0);
                return WIFEXITED(status) && WEXITSTATUS(status) == 0
                           ? ""
                           : "the test inside the namespace failed, as its output says";
            },
            "127.0.0.1 device.hosts.test eyeballs.hosts.test\n127.0.0.2 eyeballs.hosts.test\n");
        // An outcome without a value means that no namespace could be made. Root is expected to
        // manage it, so there it is a failure; for other users the test is skipped.
        if (!outcome && geteuid() == 0)
            FAIL() << "no mount namespace, though running as root";
        if (!outcome)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(*outcome, "");
        // The outer copy ends here; what follows runs in the inner copy alone.
        return;
    }
    const int dns = std::atoi(inside);
    TNameServer names(dns, true, ".dns.test");
    constexpr int timeout = 1, attempts = 2;
    // Short times keep the later failing lookup short: one second a try and two tries.
    std::ofstream("/etc/resolv.conf")
        << "nameserver " << nameserveraddress(dns) << "\noptions timeout:" << timeout
        << " attempts:" << attempts << "\n";
    open();
    form->setwaitlimit(20000);
    using std::chrono::steady_clock;
    // Presses read, or (for close) closes the window once the read has
    // asked the name server; ends exec() when the read is over.
    auto readinexec = [&](const std::string &host, int port, bool close) {
        // Gives the time a read took inside exec(), or the time from closing the window to the
        // read's end. It runs the whole sequence from timers, since nothing after exec() runs
        // until it returns.
        form->ComboBox1->setEditText(
            QString::fromStdString("http://" + host + ":" + std::to_string(port)));
        // Remembered so that the close below waits for a query of this read and is not set off by
        // one of an earlier read.
        const int asked = names.queries();
        steady_clock::time_point start, closing;
        // A timer of zero fires once exec() is running, so the button is pressed inside the loop,
        // as by a user.
        QTimer::singleShot(0, form.get(), [&] {
            start = steady_clock::now();
            form->SpeedButton1->click();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
            // Closes once, and only when the lookup is really under way. Without the check of
            // closing, the next tick would close again and set a later start for the measurement.
            if (close && form->reading() && names.queries() > asked &&
                closing == steady_clock::time_point{}) {
                closing = steady_clock::now();
                form->close();
            }
            // exit(), unlike quit(), leaves the window open.
            if (start != steady_clock::time_point{} && !form->reading())
                QCoreApplication::exit(0);
        });
        poll.start(10);
        // Ends exec() even if the read never does; the time returned is then far above the limits
        // that the callers check.
        QTimer::singleShot(60000, form.get(), [] { QCoreApplication::exit(0); });
        QApplication::exec();
        return steady_clock::now() - (close ? closing : start);
    };

    // The first address of eyeballs.hosts.test drops every connect.
    for (const std::string host : {"device.hosts.test", "device.dns.test", "eyeballs.hosts.test"}) {
        const bool eyeballs = host.starts_with("eyeballs");
        // The dead port first: 127.0.0.1 is where other tests listen.
        const auto dead = eyeballs ? std::make_unique<TFullQueue>("127.0.0.1") : nullptr;
        TLoopbackDevice device(goodreplies(host), eyeballs ? "127.0.0.2" : "127.0.0.1", {},
                               dead ? dead->port() : 0);
        EXPECT_LT(readinexec(host, device.port(), false), prompt) << host;
        EXPECT_EQ(form->windowTitle(), QString::fromStdString("DA7DAruz v0.3 | " + host));
        EXPECT_EQ(device.requests().size(), 5u) << host;
    }
    EXPECT_TRUE(watch.seen.empty());

    names.silent(true);
    const int port = closedport();
    // 1 second * 2 tries * 2 allows 4 seconds, with prompt on top.
    EXPECT_LT(readinexec("device.dns.test", port, false),
              std::chrono::seconds(timeout * attempts * 2) + prompt);
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Cannot read data from this URL!");
    // Now the time counts from the close, so waiting for the silent name server to time out would
    // go beyond the limit.
    EXPECT_LT(readinexec("device.dns.test", port, true), prompt);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(watch.seen.size(), 1u) << "no box after the close";
    form->SpeedButton1->click();
    EXPECT_FALSE(form->reading()) << "a closed window reads no more";
}

TEST_F(Form, DeviceTextsAreShownAsTheyCame) {
    open();
    TLoopbackDevice device(goodreplies("<i>Room</i> [*] & co"));
    form->setwaitlimit(2000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    readnow();
    // Qt takes "[*]" in a window title as the place of the mark for unsaved changes and drops it.
    // The native window's title is checked, since windowTitle() may still hold the characters when
    // the user does not see them.
    EXPECT_EQ(form->windowHandle()->title(), "DA7DAruz v0.3 | <i>Room</i> [*] & co");
    EXPECT_EQ(form->panels[0]->text(), "<b>Online</b> ok");
    for (QLabel *label : form->panels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // A label's default format guesses from the text and would render the tags, so plain text has
    // to be set explicitly.
    for (QLabel *label : {form->Label3, form->Label4})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Texts of up to 1024 code points are shown whole; longer ones become 1023 code points and an
// ellipsis, 1024 in all. The cases show what is counted: 1024 two-byte letters still fit, so it is
// not bytes, and 2000 emoji are cut to 1023 whole ones, 2046 UTF-16 units, so no pair is torn.
TEST_F(Form, HugeDeviceTextsAreCutOnScreen) {
    open();
    const QString ellipsis = QStringLiteral("\u2026");
    const std::string emoji = "\xF0\x9F\x8C\xB1"; // two UTF-16 units
    auto times = [](const std::string &piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += piece;
        return text;
    };
    struct Case {
        const char *name;
        std::string device;
        QString shown;
    };
    const Case cases[] = {
        {"short", "Running fine", "Running fine"},
        {"1024 code points", times("\xC3\xA9", 1024), QString(1024, QChar(0xE9))},
        {"1025 code points", std::string(1025, 'a'), QString(1023, 'a') + ellipsis},
        {"7 MiB", std::string(7 << 20, 'x'), QString(1023, 'x') + ellipsis},
        {"pairs", times(emoji, 2000), QString::fromUtf8(times(emoji, 1023)) + ellipsis},
    };
    for (const Case &c : cases) {
        // Makes a state by hand and applies it, with no device in between. The state of a failed
        // read brings a message with it, which is taken out so that no box opens.
        TDisplayState state = makedisplaystate(TReadCode::failed, {}, {}, {}, {}, {});
        state.messagetext.reset();
        state.paneltexts = {c.device, c.device, "Hyphae"};
        state.titletext = "DA7DAruz v0.3 | " + c.device;
        applydisplaystate(*form, state);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(form->panels[i]->text(), c.shown) << c.name;
        EXPECT_EQ(form->panels[2]->text(), "Hyphae");
        EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | " + c.shown) << c.name;
    }
}

TEST_F(Form, FailedReadsResetTheWindowBeforeTheBox) {
    open();
    form->setwaitlimit(2000);
    QString titleatbox, panelatbox;
    // Notes the title and a panel while the box is open. Looking after the read would not show
    // whether the reset came before the box or after it.
    watch.onbox = [&] {
        titleatbox = form->windowTitle();
        panelatbox = form->panels[1]->text();
    };
    {
        TLoopbackDevice device(goodreplies("Greenhouse 1"));
        form->ComboBox1->setEditText(QString::fromStdString(device.url()));
        readnow();
    }
    ASSERT_TRUE(watch.seen.empty());
    form->ComboBox1->setEditText("http://127.0.0.1:" + QString::number(closedport()));
    readnow();
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Cannot read data from this URL!");
    EXPECT_EQ(watch.seen[0].title, "");
    EXPECT_EQ(watch.seen[0].buttons, QStringList{"OK"});
    EXPECT_EQ(titleatbox, "DA7DAruz v0.3");
    EXPECT_EQ(panelatbox, "");
    EXPECT_EQ(form->Label3->text(), nonumber + degrees);
    for (TShape *shape : lamps())
        EXPECT_NE(shape->brushcolour(), clLime);
    for (QLabel *label : {form->Label13, form->Label14, form->Label15, form->Label16})
        EXPECT_EQ(colourof(label), clBlack);

    auto shortone = goodreplies("x");
    // The third reply is valid HTTP but its body is eleven empty lines, the wrong amount of data.
    // That is told apart from a failed connection and has a message of its own.
    shortone[2] = replywith("HTTP/1.0 200 OK\r\n\r\n" + std::string(11, '\n'));
    TLoopbackDevice device(shortone);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    readnow();
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_EQ(watch.seen[1].text, "The number of received data is wrong!\n"
                                  "Use v0.6 or higher software on the controller!");
}

TEST_F(Form, BusyPointerWhileTheRequestsRun) {
    open();
    std::atomic<int> busy = 0, requests = 0;
    // Looks at the pointer at the moment of each request. The adding of the comparison counts the
    // requests that met a wait cursor, and five of five means that it was there throughout.
    TLoopbackDevice device(goodreplies("x"), "127.0.0.1", [&] {
        ++requests;
        const QCursor *cursor = QGuiApplication::overrideCursor();
        busy += cursor && cursor->shape() == Qt::WaitCursor;
    });
    form->setwaitlimit(2000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    readnow();
    EXPECT_EQ(requests, 5);
    EXPECT_EQ(busy, 5);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The replies, each of them complete only after a pause, so that a read
// takes a while.
std::vector<TReplyScript> slowreplies(int gapms) {
    // Splits each reply after 20 bytes with a pause between the halves, so a reply has to be at
    // least that long. With five replies and a pause of 100 ms a read lasts about half a second,
    // enough for the timer of 50 ms in the next test to strike in the middle.
    std::vector<TReplyScript> scripts = goodreplies("Slow");
    for (TReplyScript &script : scripts) {
        const std::string reply = script.pieces[0];
        script.pieces = {reply.substr(0, 20), reply.substr(20)};
        script.gapms = gapms;
    }
    return scripts;
}

TEST_F(Form, AliveButDeafWhileAReadRuns) {
    open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TLoopbackDevice device(slowreplies(100));
    form->setwaitlimit(5000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    // Gives the list an entry that the wheel could pick or the remove button delete; the text and
    // the count after the read show that neither happened.
    form->ComboBox1->fill("http://kept");
    bool fired = false;
    // The input is sent from a timer because readnow() does not return before the read is over.
    // fired proves that it really came during the read.
    QTimer::singleShot(50, form.get(), [&] {
        fired = form->reading();
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
        QTest::keyClicks(form->ComboBox1, "typed");
        QTest::keyClick(form->ComboBox1, Qt::Key_F5);
        QTest::keyClick(form->Edit1, Qt::Key_R, Qt::ControlModifier);
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QTest::keyClick(form->ComboBox1, Qt::Key_Equal, Qt::ControlModifier);
        // One notch of the wheel, 120 units, which would change the entry of an idle combo box.
        QWheelEvent wheel(QPointF(5, 5), form->ComboBox1->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->ComboBox1, &wheel);
    });
    readnow();
    EXPECT_TRUE(fired) << "the toolkit's timers run during the read";
    // Gives input that was merely put off, and not swallowed, the chance to act now and be
    // noticed.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(device.waitanswered(5));
    EXPECT_EQ(device.requests().size(), 5u) << "no second read";
    EXPECT_EQ(form->ComboBox1->text(), QString::fromStdString(device.url()));
    EXPECT_EQ(form->ComboBox1->count(), 1);
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Slow");
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Closing needs no answer from the device: the reply is held open and the wait limit is far above
// prompt, so a close that waited for the read would fail the time check. Settings are still saved.
TEST_F(Form, CloseDuringAHeldReadEndsItAtOnce) {
    open();
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    form->setwaitlimit(20000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    form->SpeedButton2->click();
    form->Edit1->setText("1234");
    std::chrono::steady_clock::duration took{};
    QTimer::singleShot(100, form.get(), [&] {
        const auto closing = std::chrono::steady_clock::now();
        form->close();
        took = std::chrono::steady_clock::now() - closing;
    });
    readnow();
    EXPECT_LT(took, prompt);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(watch.seen.empty()) << "no box about the abandoned read";
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3") << "the display stays as it was";
    const std::string saved = readfile(file);
    EXPECT_NE(saved.find("[uids]\n1=1234\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("1=" + device.url() + "\n"), std::string::npos) << saved;
}

// A device that takes a read's first connection and its request, answers
// nothing, and tells when the reader closes it.
class THeldDevice {
public:
    // The listener is open before the thread starts, so url() is usable as soon as the object
    // exists and a reader can connect even before serve() gets to accept.
    THeldDevice() : listener(loopbacklistener(4, port)), worker([this] { serve(); }) {}
    // The order matters: the flag ends the polling, the join waits for the thread, which takes up
    // to one poll of 50 ms, and only then is the listener closed, as the thread might still be
    // using it.
    ~THeldDevice() {
        stopping = true;
        worker.join();
        ::close(listener);
    }
    THeldDevice(const THeldDevice &) = delete;
    THeldDevice &operator=(const THeldDevice &) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Written by the worker and read by the test: accepted once a connection is taken, closed once
    // the reader has ended it.
    std::atomic<bool> accepted = false, closed = false;

private:
    // Polls, so that it can stop whatever the reader does.
    bool readable(int fd) {
        // True when there is something to read, which includes the end of the connection; false
        // only when the destructor has asked the thread to stop.
        pollfd each{fd, POLLIN, 0};
        while (!stopping)
            if (poll(&each, 1, 50) > 0)
                return true;
        return false;
    }
    void serve() {
        if (!readable(listener))
            return;
        const int fd = accept(listener, nullptr, nullptr);
        accepted = true;
        char buffer[4096];
        // The request is read and thrown away, and no answer goes out. recv gives 0 or less when
        // the reader closes or resets the connection, which is what the test waits for.
        while (readable(fd))
            if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
                closed = true;
                break;
            }
        ::close(fd);
    }
    int port = 0; // before listener, which sets it
    const int listener;
    std::atomic<bool> stopping = false;
    // Declared last, so the thread starts after the flags and the listener it uses have been set
    // up.
    std::thread worker;
};

// Icons cannot be compared with one another, but the images drawn from them can.
QImage iconof(const QToolButton *button) {
    return button->icon().pixmap(16, 16).toImage();
}

// A second into a read the window shows it: the read button turns into a
// stop button and the window is busy to a screen reader. Escape or the
// button pressed again calls the read off at once, with no box and no
// reading shown; every other input stays swallowed.
TEST_F(Form, ARunningReadShowsItselfAndCanBeCalledOff) {
    open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Far longer than the test takes, so the read can end only by being called off.
    form->setwaitlimit(60000);
    form->Edit1->setText("1234");
    const QImage readicon = iconof(form->SpeedButton1);
    const auto busy = [&] {
        return QAccessible::queryAccessibleInterface(form.get())->state().busy;
    };
    const struct {
        const char *name;
        std::function<void()> calloff;
    } ways[] = {
        {"Escape", [&] { QTest::keyClick(form->ComboBox1, Qt::Key_Escape); }},
        {"the button again", [&] { QTest::mouseClick(form->SpeedButton1, Qt::LeftButton); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // One for each way, since the device serves a single connection.
        THeldDevice device;
        const QString url = QString::fromStdString(device.url());
        form->ComboBox1->setEditText(url);
        form->SpeedButton1->click();
        EXPECT_FALSE(busy()) << "nothing new at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->busyshown(); }, 1000 * prompt.count()));
        EXPECT_TRUE(busy());
        EXPECT_NE(iconof(form->SpeedButton1), readicon);
        EXPECT_EQ(form->SpeedButton1->toolTip(), "Stop reading (Esc)");
        EXPECT_EQ(form->SpeedButton1->accessibleName(), "Read data from device");
        ASSERT_TRUE(device.accepted);

        // Each of these would act on an idle window: read again, switch the watcher, change the
        // UID, remove the URL or open a menu. Afterwards the contents are compared with what was
        // set before.
        QTest::keyClick(form->ComboBox1, Qt::Key_F5);
        QTest::keyClick(form->ComboBox1, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClicks(form->Edit1, "typed");
        QTest::mouseClick(form->SpeedButton3, Qt::LeftButton);
        QTest::keyClick(form->SpeedButton1, Qt::Key_Menu);
        QTest::keyClick(form->SpeedButton1, Qt::Key_F5);
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->reading()) << "other input does nothing";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "nor the read button's menu";

        const auto calling = std::chrono::steady_clock::now();
        way.calloff();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->reading(); }, 1000 * prompt.count()));
        EXPECT_LT(std::chrono::steady_clock::now() - calling, prompt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return device.closed.load(); }, 1000 * prompt.count()))
            << "the device sees the connection closed";
        // A late result or box would be brought by an event still waiting, so the queue is worked
        // off before the display is checked.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(watch.seen.empty()) << "no box";
        EXPECT_EQ(form->Label3->text(), nonumber + degrees);
        EXPECT_EQ(form->Label4->text(), nonumber + " %");
        EXPECT_EQ(form->ComboBox1->text(), url);
        EXPECT_EQ(form->ComboBox1->count(), 0);
        EXPECT_EQ(form->Edit1->text(), "1234");
        EXPECT_FALSE(form->busyshown());
        EXPECT_FALSE(busy());
        EXPECT_EQ(iconof(form->SpeedButton1), readicon);
        EXPECT_EQ(form->SpeedButton1->toolTip(), "Read data from device (F5)");
        EXPECT_FALSE(form->watcher()->on()) << "Ctrl+Shift+R was swallowed";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // A quick read never shows itself (a loaded machine may make it slow).
    TLoopbackDevice device(goodreplies("Quick"));
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    bool everbusy = false;
    const auto started = std::chrono::steady_clock::now();
    form->SpeedButton1->click();
    // Pumps the events by hand instead of waiting, to look at busyshown() after each turn; checked
    // after the end it would be false in any case.
    while (form->reading()) {
        everbusy |= form->busyshown();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The window shows itself busy about a second into a read. Only a read that stayed below 900
    // ms can therefore be held to having shown nothing.
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(900)) {
        EXPECT_FALSE(everbusy);
    }
    EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Quick");
}

// A device that drips its reply a byte a second resets each single wait;
// the whole read still ends, as a failed one, at its own limit, which the
// environment shortens for tests (five minutes otherwise: a long test).
TEST_F(Form, AWholeReadEndsAtItsLimit) {
    setenv("DA7DARUZ_TEST_READ_LIMIT_MS", "1500", 1);
    open();
    // The limit has been taken over by the window by now. Removing the variable at once keeps it
    // out of the windows that later tests open.
    unsetenv("DA7DARUZ_TEST_READ_LIMIT_MS");
    TLoopbackDevice device({dripping(600)});
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    const auto started = std::chrono::steady_clock::now();
    readnow();
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the limit ended the read and not some earlier failure; the upper
    // one that the read did not outlast it by much.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(1500) + prompt);
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Cannot read data from this URL!");
    EXPECT_EQ(form->Label3->text(), nonumber + degrees);
}

// What the readouts say at each step: a number with the time of its read,
// or a dash and "no reading"; without a reading the rest is the reset state.
TEST_F(Form, ReadoutsSayWhetherAndWhenTheyRead) {
    open();
    form->setwaitlimit(2000);
    // A device plays its scripts once: the good read after a failure has
    // a device of its own.
    TLoopbackDevice good(goodreplies("Room 7")), again(goodreplies("Room 7"));
    auto shortreplies = goodreplies("x");
    shortreplies[2] = replywith("HTTP/1.0 200 OK\r\n\r\n" + std::string(11, '\n'));
    TLoopbackDevice shortone(shortreplies);
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedport());
    const auto readfrom = [&](const std::string &url) {
        // The URL is captured by value: the step runs long after readfrom() has returned, when the
        // string it was called with is gone.
        return [&, url] {
            form->ComboBox1->setEditText(QString::fromStdString(url));
            readnow();
        };
    };
    // The steps run in this order in one window, so each starts from what the one before left. The
    // failed read has to clear the good one's numbers, and the last step shows that a reading
    // comes back after failures.
    const struct {
        const char *name;
        std::function<void()> step;
        bool measured;
    } steps[] = {
        {"before any read", [] {}, false},
        {"good read", readfrom(good.url()), true},
        {"failed read", readfrom(refused), false},
        {"short read", readfrom(shortone.url()), false},
        {"called off",
         [&] {
             THeldDevice held;
             form->ComboBox1->setEditText(QString::fromStdString(held.url()));
             form->SpeedButton1->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return held.accepted.load(); }, 5000));
             form->calloffread();
         },
         false},
        {"good read after a failure", readfrom(again.url()), true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // A reading's time must not lie before its step, or a time kept from the earlier good read
        // would pass.
        const auto before = QDateTime::currentDateTime();
        step.step();
        if (step.measured) {
            ASSERT_TRUE(form->readingtime());
            EXPECT_GE(*form->readingtime(), before);
            const QString at = ", read at " + readtime(*form->readingtime());
            EXPECT_EQ(form->Label3->text(), "23" + degrees);
            EXPECT_EQ(form->Label4->text(), "56 %");
            EXPECT_EQ(accessible(form->Label3, QAccessible::Description), "23" + degrees + at);
            EXPECT_EQ(accessible(form->Label4, QAccessible::Description), "56 %" + at);
            EXPECT_EQ(form->Label3->toolTip(), "23" + degrees + at);
            EXPECT_EQ(form->StatusBar1->toolTip(), "Read at " + readtime(*form->readingtime()));
            EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3 | Room 7");
            continue;
        }
        EXPECT_FALSE(form->readingtime());
        EXPECT_EQ(form->Label3->text(), nonumber + degrees);
        EXPECT_EQ(form->Label4->text(), nonumber + " %");
        for (QLabel *readout : {form->Label3, form->Label4}) {
            EXPECT_EQ(accessible(readout, QAccessible::Description), "no reading");
            EXPECT_EQ(readout->toolTip(), "");
        }
        EXPECT_EQ(form->StatusBar1->toolTip(), "");
        EXPECT_EQ(form->windowTitle(), "DA7DAruz v0.3");
        for (QLabel *panel : form->panels)
            EXPECT_EQ(panel->text(), "");
        // An unread window has the darker start colours that FirstStartWithoutSettings checks, so
        // the reset colours apply from the first read on.
        if (std::string(step.name) == "before any read")
            continue;
        const auto shapes = lamps();
        const TColour reset[] = {clGreen,  clGreen,  clGreen,  clGreen, clMaroon,
                                 clMaroon, clMaroon, clMaroon, clOlive, clOlive,
                                 clOlive,  clOlive,  clMaroon, clOlive, clGreen};
        for (std::size_t i = 0; i < shapes.size(); ++i)
            EXPECT_EQ(shapes[i]->brushcolour(), reset[i]) << i;
        for (QLabel *label : {form->Label13, form->Label14, form->Label15, form->Label16})
            EXPECT_EQ(colourof(label), clBlack);
    }
    EXPECT_EQ(watch.seen.size(), 2u) << "a box for the failed and the short read only";
}

// The date is shown by calendar day and not by age: 22:10 of the day before is less than eleven
// hours back and still gets its date. The same day and hour a year earlier gets it as well, so the
// year counts too.
TEST(ReadTime, TheDateWhenNotToday) {
    const QDateTime now(QDate(2027, 1, 4), QTime(9, 0));
    EXPECT_EQ(readtime(QDateTime(QDate(2027, 1, 4), QTime(0, 5)), now), "00:05");
    EXPECT_EQ(readtime(QDateTime(QDate(2027, 1, 3), QTime(22, 10)), now), "2027-01-03 22:10");
    EXPECT_EQ(readtime(QDateTime(QDate(2026, 1, 4), QTime(9, 0)), now), "2026-01-04 09:00");
}

// A status text too long for its panel ends in an ellipsis inside it; the
// whole text is the panel's tooltip and what a screen reader hears.
TEST_F(Form, LongStatusTextsEndInsideTheirPanel) {
    open();
    TDisplayState state = noreadingstate();
    // Eighty wide letters cannot fit into the second panel's 150 pixels, while the short text
    // beside it must stay whole and get no tooltip.
    state.paneltexts = {"Short", std::string(80, 'w'), "Hyphae"};
    applydisplaystate(*form, state);
    EXPECT_EQ(form->panels[0]->showntext(), "Short");
    EXPECT_EQ(form->panels[0]->toolTip(), "");
    const QString whole(80, 'w');
    EXPECT_EQ(form->panels[1]->text(), whole);
    const QString shown = form->panels[1]->showntext();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
    EXPECT_LE(form->panels[1]->fontMetrics().horizontalAdvance(shown),
              form->panels[1]->contentsRect().width());
    EXPECT_EQ(form->panels[1]->toolTip(), whole);
    EXPECT_EQ(accessible(form->panels[1], QAccessible::Name), whole);
    // What is painted stays inside the panel: the next one's pixels are
    // those of an empty panel.
    const QImage beside = form->panels[2]->grab().toImage();
    // The picture of the third panel was taken with the long text beside it; it must not change
    // when that text is gone.
    state.paneltexts[1].clear();
    applydisplaystate(*form, state);
    EXPECT_EQ(form->panels[2]->grab().toImage(), beside);
    EXPECT_EQ(form->panels[1]->toolTip(), "");
}

// Every way out of the program ends a read under way at once and shows no
// box after it: QCoreApplication::exit (no close steps run, nothing is saved)
// and quit() or an ending signal (the window closes as a close does and
// saves, as it does when the desktop session ends). Each
// runs inside exec(), during a held read and while idle.
TEST_F(Form, EveryWayOutEndsARead) {
    const struct {
        const char *name;
        std::function<void()> out;
        bool saves;
    } ways[] = {
        {"exit()", [] { QCoreApplication::exit(0); }, false},
        {"quit()", [] { QCoreApplication::quit(); }, true},
        {"a signal", [] { endasonsignal(); }, true},
    };
    for (const auto &way : ways)
        for (const bool held : {true, false}) {
            const std::string name = way.name + std::string(held ? " during a read" : " idle");
            // Removed before each pass, so that the file's existence at the end tells whether this
            // way out saved.
            fs::remove(file);
            open();
            TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
            form->setwaitlimit(20000);
            form->ComboBox1->setEditText(QString::fromStdString(device.url()));
            if (held) {
                form->SpeedButton1->click();
                // Once the device has the request, the read is certainly under way and held, and
                // the way out does not meet one that has yet to start.
                ASSERT_TRUE(QTest::qWaitFor([&] { return device.requests().size() == 1; }, 5000));
            }
            ASSERT_EQ(form->reading(), held) << name;
            std::chrono::steady_clock::time_point leaving;
            QTimer::singleShot(0, form.get(), [&] {
                leaving = std::chrono::steady_clock::now();
                way.out();
            });
            QApplication::exec();
            EXPECT_LT(std::chrono::steady_clock::now() - leaving, prompt) << name;
            EXPECT_FALSE(form->reading()) << name;
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            EXPECT_TRUE(watch.seen.empty()) << name << ": no box after the way out";
            EXPECT_EQ(fs::exists(file), way.saves) << name;
            // The windows of quit() and the signal were closed; exit() only ends the loop and
            // leaves the window standing, to be replaced by the next open().
            EXPECT_EQ(form->isVisible(), !way.saves) << name;
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << name;
        }
}

// A window destroyed during a read ends the read at once; without a close
// it saves nothing, and the read's end, still to come, finds nothing.
TEST_F(Form, DestroyedDuringAReadEndsIt) {
    open();
    TLoopbackDevice device({replywith("HTTP/1.0 200 OK\r\n", TReplyScript::TEnd::hold)});
    form->setwaitlimit(20000);
    form->ComboBox1->setEditText(QString::fromStdString(device.url()));
    form->SpeedButton1->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.requests().size() == 1; }, 5000));
    const auto destroying = std::chrono::steady_clock::now();
    // The destructor itself has to end the read: the reply is held open, and waiting for it would
    // take up to the wait limit.
    form.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, prompt);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A signal while the failure box of a read is open closes the box as OK
// would, then the window, which saves.
TEST_F(Form, ASignalClosesAnOpenBoxThenTheWindow) {
    open();
    form->setwaitlimit(2000);
    form->ComboBox1->setEditText(
        QString::fromStdString("http://127.0.0.1:" + std::to_string(closedport())));
    // Sends the signal's action while the box is open, when the box's own event loop runs inside
    // that of exec(). Both have to end, or exec() would not return.
    watch.onbox = [] { endasonsignal(); };
    QTimer::singleShot(0, form.get(), [&] { form->SpeedButton1->click(); });
    QApplication::exec();
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].text, "Cannot read data from this URL!");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(Form, KeysActAsTheButtons) {
    open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->setwaitlimit(2000);
    // With an empty box the buttons are disabled, and so are their keys.
    for (const auto &[key, held] :
         {std::pair{Qt::Key_F5, Qt::NoModifier}, std::pair{Qt::Key_R, Qt::ControlModifier},
          std::pair{Qt::Key_Equal, Qt::ControlModifier}})
        QTest::keyClick(form->Edit1, key, held);
    // Return counts as a read in the UID box, so it must do nothing either while there is no URL.
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_FALSE(form->windowTitle().contains('|'));

    const struct {
        const char *name;
        std::function<void()> press;
    } reads[] = {
        {"F5", [&] { QTest::keyClick(form->ComboBox1, Qt::Key_F5); }},
        {"Ctrl+R", [&] { QTest::keyClick(form->ComboBox1, Qt::Key_R, Qt::ControlModifier); }},
        {"Return in the UID box", [&] { QTest::keyClick(form->Edit1, Qt::Key_Return); }},
        {"Enter in the UID box", [&] { QTest::keyClick(form->Edit1, Qt::Key_Enter); }},
    };
    // The device's name is the name of the key, so the title proves that this very key started a
    // read; one left over from the pass before would not match.
    for (const auto &read : reads) {
        TLoopbackDevice device(goodreplies(read.name));
        form->ComboBox1->setEditText(QString::fromStdString(device.url()));
        read.press();
        awaitread();
        EXPECT_EQ(form->windowTitle(), QString("DA7DAruz v0.3 | ") + read.name);
    }

    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier,
                                keypad = Qt::ControlModifier | Qt::KeypadModifier;
    // The counts follow on one another, 1, 0, 1, 0, 1, so the order of the rows matters. Ctrl with
    // the equals key adds as well, which spares Shift on layouts where plus is on that key.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers held;
        int count;
    } edits[] = {
        {Qt::Key_Plus, ctrl, 1},    {Qt::Key_Minus, ctrl, 0},  {Qt::Key_Equal, ctrl, 1},
        {Qt::Key_Minus, keypad, 0}, {Qt::Key_Plus, keypad, 1},
    };
    for (const auto &edit : edits) {
        // Set anew each time because removing an entry also clears the box, and with an empty box
        // the keys are disabled.
        form->ComboBox1->setEditText("http://room");
        QTest::keyClick(form->Edit1, edit.key, edit.held);
        EXPECT_EQ(form->ComboBox1->count(), edit.count) << edit.key << " " << edit.held;
    }
}

TEST_F(Form, NamesAndStatesForScreenReaders) {
    open();
    const std::pair<QWidget *, QString> names[] = {
        {form->ComboBox1, "URL"},
        {form->Edit1, "UID"},
        {form->SpeedButton1, "Read data from device"},
        {form->SpeedButton2, "Add URL to list"},
        {form->SpeedButton3, "Remove URL from list"},
        {form->Shape3, "Switching box manual control"},
        {form->Shape7, "Bad temperature"},
        {form->Shape15, "Red status light"},
        {form->Shape16, "Yellow status light"},
        {form->Shape17, "Green status light"},
        {form->Label3, "Temperature"},
        {form->Label4, "Relative humidity"},
    };
    for (const auto &[widget, name] : names)
        EXPECT_EQ(accessible(widget, QAccessible::Name), name) << name.toStdString();
    // Before the first read a lamp has no state to tell. After a failed read, further down, it is
    // "inactive" instead.
    for (TShape *lamp : lamps())
        EXPECT_EQ(accessible(lamp, QAccessible::Description), "");
    EXPECT_EQ(accessible(form->Label3, QAccessible::Description), "no reading");
    EXPECT_EQ(accessible(form->Label4, QAccessible::Description), "no reading");
    // The box's text is its value; its name stays.
    form->ComboBox1->setEditText("http://room");
    EXPECT_EQ(accessible(form->ComboBox1, QAccessible::Name), "URL");
    EXPECT_EQ(accessible(form->ComboBox1, QAccessible::Value), "http://room");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->ComboBox1)->role(),
              QAccessible::ComboBox);

    form->setwaitlimit(2000);
    {
        TLoopbackDevice device(goodreplies("x"));
        form->ComboBox1->setEditText(QString::fromStdString(device.url()));
        readnow();
    }
    // Lines 5 to 19 of the good replies: 1 0 0 0 1 0 0 0 0 1 0 0 1 1 0.
    const std::pair<TShape *, QString> states[] = {
        {form->Shape3, "active"},    {form->Shape4, "inactive"}, {form->Shape7, "inactive"},
        {form->Shape8, "active"},    {form->Shape11, "active"},  {form->Shape12, "inactive"},
        {form->Shape15, "inactive"}, {form->Shape16, "active"},  {form->Shape17, "active"},
    };
    for (const auto &[lamp, state] : states)
        EXPECT_EQ(accessible(lamp, QAccessible::Description), state)
            << lamp->objectName().toStdString();
    ASSERT_TRUE(form->readingtime());
    const QString at = ", read at " + readtime(*form->readingtime());
    EXPECT_EQ(accessible(form->Label3, QAccessible::Description), "23" + degrees + at);
    EXPECT_EQ(accessible(form->Label4, QAccessible::Description), "56 %" + at);
    // A mode is spoken as a word, since the label shows it only by its colour. An unknown word
    // from the device gives an empty description and not a guess.
    const std::pair<QLabel *, QString> modes[] = {{form->Label13, "off"},
                                                  {form->Label14, "on"},
                                                  {form->Label15, ""},
                                                  {form->Label16, "neutral"}};
    for (const auto &[label, mode] : modes)
        EXPECT_EQ(accessible(label, QAccessible::Description), mode)
            << label->objectName().toStdString();

    // A failed read after a good one: the states of the earlier read must not stay behind for a
    // screen reader when the colours on screen have been reset.
    form->ComboBox1->setEditText("http://127.0.0.1:" + QString::number(closedport()));
    readnow();
    for (TShape *lamp : lamps())
        EXPECT_EQ(accessible(lamp, QAccessible::Description), "inactive");
    for (QLabel *label : {form->Label13, form->Label14, form->Label15, form->Label16})
        EXPECT_EQ(accessible(label, QAccessible::Description), "");
    EXPECT_EQ(accessible(form->Label3, QAccessible::Description), "no reading");
}

} // namespace
