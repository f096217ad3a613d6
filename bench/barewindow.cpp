// The reference for the window's start-up: a plain Qt window with the same
// controls, texts, fonts and icons, placed once, with none of the program's
// own work (settings, translations, key bindings, accessibility, signals).
#include "frmmain/present/lamptable.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStatusBar>
#include <QToolButton>
#include <QWidget>

namespace {

// The parent owns the frame and deletes it, so callers may drop the pointer. The rectangle counts
// from the parent's corner, which for a lamp row is its group box, not the window.
QFrame *box(QWidget *parent, QRect where, QFrame::Shape shape) {
    auto *frame = new QFrame(parent);
    frame->setFrameStyle(shape | QFrame::Sunken);
    frame->setGeometry(where);
    return frame;
}

// A plain child widget leaves its background to the parent, so the green of the Window role shows
// only because autoFillBackground is on.
QFrame *lamp(QWidget *parent, QRect where) {
    QFrame *frame = box(parent, where, QFrame::Box);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, Qt::darkGreen);
    frame->setPalette(palette);
    return frame;
}

// Buttons differ in x, hint and icon; y 28 and the 23-pixel square put them in the second strip,
// which covers y 26 to 51. ICONS must be a string literal, since it is joined to "/" at compile
// time.
QToolButton *button(QWidget *parent, int x, const char *hint, const char *icon) {
    auto *tool = new QToolButton(parent);
    tool->setToolTip(QString::fromUtf8(hint));
    tool->setAutoRaise(true);
    tool->setIcon(QIcon(QPixmap(QStringLiteral(ICONS "/") + QString::fromUtf8(icon))));
    tool->setGeometry(x, 28, 23, 23);
    return tool;
}

} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    // Declared after the application, so it is destroyed before it, taking its child widgets
    // along.
    QWidget window;
    window.setWindowTitle(QStringLiteral("DA7DAruz v0.3"));
    window.setWindowIcon(QIcon(QPixmap(QStringLiteral(ICONS "/da7daruz.png"))));
    // Siblings made later lie on top, so both strips must come before the controls that stand on
    // them.
    lamp(&window, QRect(0, 0, 359, 26));
    lamp(&window, QRect(0, 26, 359, 26));
    auto *urls = new QComboBox(&window);
    urls->setEditable(true);
    urls->setGeometry(5, 3, 349, 21);
    button(&window, 278, "Read data from device", "read.png");
    box(&window, QRect(0, 55, 359, 2), QFrame::HLine);
    box(&window, QRect(5, 60, 173, 61), QFrame::Panel);
    box(&window, QRect(181, 60, 173, 61), QFrame::Panel);
    const char *readouts[] = {"Temperature", "Relative humidity", "0 \u00B0C", "0 %"};
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(QString::fromUtf8(readouts[i]), &window);
        // Two columns by two rows: i = 1 lands at (186, 65) and i = 2 at (10, 90), so each value
        // stands below its caption.
        label->move(10 + i % 2 * 176, 65 + i / 2 * 25);
        if (i >= 2) {
            QFont font = label->font();
            font.setBold(true);
            font.setPixelSize(20);
            label->setFont(font);
        }
        // Measured after the font change, so the bold 20-pixel readouts get a size that fits them.
        label->adjustSize();
    }
    const char *groups[] = {"Inputs", "Errors", "Outputs", "Status"};
    QGroupBox *frames[4];
    for (int i = 0; i < 4; ++i) {
        frames[i] = new QGroupBox(QString::fromUtf8(groups[i]), &window);
        frames[i]->setGeometry(5, 125 + i * 100, 349, 95);
    }
    for (const TLampRow &row : lamprows) {
        // Rows are 19 pixels apart below the group's title: row 0 starts at 18, row 3 at 75 and
        // ends at 93, still inside the 95-pixel group.
        const int y = 18 + static_cast<int>(row.row) * 19;
        box(frames[row.group], QRect(5, y, 339, 18), QFrame::Panel);
        lamp(frames[row.group], QRect(8, y + 3, 12, 12));
        // Group 3, "Status", gets its lamps without texts.
        if (row.group < 3) {
            auto *label = new QLabel(QString::fromUtf8(row.text), frames[row.group]);
            label->move(25, y + 1);
        }
    }
    auto *status = new QStatusBar(&window);
    for (int i = 0; i < 3; ++i)
        status->addWidget(new QLabel(status));
    // No layout or main window places the bar, so it is set by hand: 531 + 20 gives the window
    // height of 551.
    status->setGeometry(0, 531, 359, 20);
    button(&window, 306, "Add URL to list", "add.png");
    button(&window, 331, "Remove URL from list", "remove.png");
    auto *uid = new QLineEdit(&window);
    uid->setEchoMode(QLineEdit::Password);
    uid->setGeometry(5, 28, 268, 23);
    window.resize(359, 551);
    window.show();
    return QApplication::exec();
}
