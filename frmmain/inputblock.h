#pragma once

#include <QObject>

// While it lives, the window and everything in it take no input: mouse, key,
// wheel, touch, shortcut and context-menu events are dropped, not queued.
// Painting, timers and the desktop's close request go on.
class TInputBlock : public QObject {
    Q_OBJECT

public:
    explicit TInputBlock(QObject *window);
    ~TInputBlock() override;
    TInputBlock(const TInputBlock &) = delete;
    TInputBlock &operator=(const TInputBlock &) = delete;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override;

private:
    QObject *window;
};
