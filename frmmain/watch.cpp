/*
 * Drives repeated reads of the URL in the box from a single-shot timer and reports changes to the
 * desktop. The timer starts a read through the form; the end of that read, or its being called
 * off, must come back through readended or calledoff, which arm the timer again. An interval of
 * zero is the off state, and the menu, the key filter and the toggle all work on that one
 * interval.
 */
#include "frmmain/watch.h"

#include "frmmain/caption.h"
#include "frmmain/frmmain.h"
#include "frmmain/notifier.h"
#include "frmmain/readtime.h"
#include "frmmain/screentext.h"
#include "frmmain/utf8.h"

#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

namespace {

struct TChoice {
    const char *name, *english;
    int seconds;
};
constexpr TChoice choicelist[] = {
    {"tform1.watch.every10s", "Read every 10 s", 10},
    {"tform1.watch.every30s", "Read every 30 s", 30},
    {"tform1.watch.every1min", "Read every 1 min", 60},
    {"tform1.watch.every5min", "Read every 5 min", 300},
    {"tform1.watch.off", "Off", 0},
};

} // namespace

TWatch::TWatch(TForm1 *form) : QObject(form), form(form) {
    // An interval is never cut short: a coarse timer may end 5 % early.
    next.setTimerType(Qt::PreciseTimer);
    // Single-shot, so that the next interval is counted from the end of a read and not from its
    // start.
    next.setSingleShot(true);
    connect(&next, &QTimer::timeout, this, [this] { due(); });
}

void TWatch::attach(QToolButton *button) {
    choices = new QMenu(button);
    choices->setObjectName(QStringLiteral("WatchMenu"));
    QAction *now = choices->addAction(caption("tform1.watch.readnow", "Read now"));
    // A read asked for by hand carries its own origin and leaves the timer and the interval as
    // they are.
    connect(now, &QAction::triggered, form, [this] { form->startread(TForm1::TOrigin::person); });
    choices->addSeparator();
    intervals = new QActionGroup(choices);
    for (const TChoice &choice : choicelist) {
        QAction *action = choices->addAction(caption(choice.name, choice.english));
        action->setCheckable(true);
        // openmenu compares this number with the current interval to find the entry to check.
        action->setData(choice.seconds);
        intervals->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, seconds = choice.seconds] { setinterval(std::chrono::seconds(seconds)); });
    }
    // A right click; the menu key and Shift+F10 come as keys (only some
    // platforms make a context-menu event of the menu key).
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, choices,
            [this, button](QPoint at) { openmenu(button->mapToGlobal(at)); });
    // Lets eventFilter see the button's key presses before the button does.
    button->installEventFilter(this);
}

void TWatch::openmenu(QPoint at) {
    // The checked entry is the watch's own interval.
    for (QAction *action : intervals->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(every.count()));
    choices->popup(at);
}

bool TWatch::eventFilter(QObject *receiver, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const bool menukey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
    const bool shiftf10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
    if (!menukey && !shiftf10)
        return false;
    const auto *button = static_cast<const QWidget *>(receiver);
    // A key press has no mouse position, so the menu opens at the button's lower left corner.
    openmenu(button->mapToGlobal(QPoint(0, button->height())));
    // The key is used up here and does not reach the button.
    return true;
}

void TWatch::setinterval(std::chrono::seconds interval) {
    // Taken before the interval changes, to tell switching on from a mere change of interval.
    const bool was = on();
    every = interval;
    next.stop();
    if (!on()) {
        // Nothing learnt before the pause is compared with a read after it. The chosen interval
        // stays, so that toggle can return to it.
        changes.forget();
        lastgood.reset();
    } else {
        chosen = interval;
        // Going from 30 s to 60 s keeps the known state, so a change between the two reads is
        // still reported.
        if (!was)
            changes.forget();
        // Fires once control is back in the event loop. If a read is then under way, due does
        // nothing and the end of that read sets the timer.
        next.start(0);
    }
    form->showtitle();
}

void TWatch::toggle() {
    setinterval(on() ? std::chrono::seconds(0) : chosen);
}

void TWatch::readended(const TDisplayState &state) {
    if (!on())
        return;
    // A failed read leaves the time and the title of the last good one in place.
    if (state.measured) {
        lastgood = QDateTime::currentDateTime();
        room = screentext(fromutf8(devicetitle(state.titletext)));
    }
    // Comes after room is set, as notify uses it as the heading.
    if (const auto change = changes.next(state))
        notify(*change, state);
    next.start(every);
}

void TWatch::calledoff() {
    if (on())
        next.start(every);
}

QString TWatch::titlesuffix() const {
    if (!on() || !lastgood)
        return {};
    return QStringLiteral(" \u2014 ") + readtime(*lastgood);
}

void TWatch::due() {
    // A read under way times the next one at its end; while a box or a menu
    // is open the read waits an interval more; with no URL there is none.
    if (form->reading())
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        form->ComboBox1->text().isEmpty()) {
        next.start(every);
        return;
    }
    form->startread(TForm1::TOrigin::watch);
}

void TWatch::notify(const TRoomChange &change, const TDisplayState &state) {
    QStringList lines;
    // Absent when readability did not change; false means reading now fails, and the state's
    // message is the line.
    if (change.read)
        lines << (*change.read ? caption("tform1.watch.readsagain", "Can be read again")
                               : fromutf8(state.messagetext.value_or(std::string())));
    for (const auto &[row, lit] : change.alarms) {
        const QString name = caption(lamprows[row].name, lamprows[row].text);
        lines << (lit ? caption("tform1.watch.alarmon", "%1 is on").arg(name)
                      : caption("tform1.watch.alarmoff", "%1 is off").arg(name));
    }
    // Before the first good read there is no title, so the URL stands in for it.
    notifydesktop(room.isEmpty() ? form->ComboBox1->text() : room, lines.join('\n'));
}
