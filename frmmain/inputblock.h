#pragma once

#include <QObject>

#include <functional>

class QWidget;

// While it lives, the window and everything in it take no input: mouse, key,
// wheel, touch, shortcut and context-menu events are dropped, not queued.
// Painting, timers and the desktop's close request go on. Two ways out stay
// open: the one button given can be pressed (by the pointer, or Space while
// it has the focus), and Escape anywhere in the window runs onescape, from
// the event loop, after the filter is done.
class TInputBlock : public QObject {
    Q_OBJECT

public:
    TInputBlock(QObject *window, QWidget *open, std::function<void()> onescape);
    ~TInputBlock() override;
    TInputBlock(const TInputBlock &) = delete;
    TInputBlock &operator=(const TInputBlock &) = delete;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override;

private:
    QObject *window;
    QWidget *open;
    std::function<void()> onescape;
};
