#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

struct TSeenBox {
    QString text;
    QString title;
    QStringList buttons;
    bool plaintext = false;
    bool modal = false;
};

// Watches for message boxes while the code under test runs its own event
// loops, records each box and closes it with its first button.
class TModalWatch : public QObject {
public:
    TModalWatch();
    std::vector<TSeenBox> seen;
    std::function<void()> onbox; // runs while a box is open, before it is closed

private:
    void look();
    QTimer timer;
};
