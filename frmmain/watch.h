#pragma once

#include "frmmain/present/roomchange.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QActionGroup;
class QMenu;
class QToolButton;
class TForm1;

// The window's watch: it reads the URL in the box every interval, timed
// from the end of the read before, never two reads at once, and tells the
// desktop when the room changes for a person. Its menu is the read button's
// context menu. Off, it does nothing at all.
class TWatch : public QObject {
    Q_OBJECT

public:
    explicit TWatch(TForm1 *form);

    // Gives the read button its menu: "Read now" and the intervals.
    void attach(QToolButton *button);
    QMenu *menu() const { return choices; }

    bool on() const { return every.count() != 0; }
    std::chrono::seconds interval() const { return every; }
    // On at that interval, reading as soon as the window is idle; 0 turns
    // it off.
    void setinterval(std::chrono::seconds interval);
    // On at the interval chosen last (10 s before any), or off.
    void toggle();

    // After every read while on: tells the desktop of a change and times
    // the next read.
    void readended(const TDisplayState &state);
    // After a read called off while on: times the next read only.
    void calledoff();

    // " — 14:32", the time of the last good read, while on; else nothing.
    QString titlesuffix() const;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override;

private:
    void openmenu(QPoint at);
    void due();
    void notify(const TRoomChange &change, const TDisplayState &state);

    TForm1 *form;
    QMenu *choices = nullptr;
    QActionGroup *intervals = nullptr;
    QTimer next;
    std::chrono::seconds every{0}, chosen{10};
    TRoomChanges changes;
    std::optional<QDateTime> lastgood;
    QString room; // the device's title of the last good read, as the window cuts it
};
