#include "frmmain/inputblock.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

bool isinput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
        return true;
    // Close events pass too, so the window can still be closed during a read.
    default:
        return false;
    }
}

// What presses a button: the pointer, and Space while it has the focus; not
// its context menu, nor any other key.
bool presses(const QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Space;
    default:
        return false;
    }
}

} // namespace

TInputBlock::TInputBlock(QObject *window, QWidget *open, std::function<void()> onescape)
    : window(window), open(open), onescape(std::move(onescape)) {
    QCoreApplication::instance()->installEventFilter(this);
}

TInputBlock::~TInputBlock() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool TInputBlock::eventFilter(QObject *receiver, QEvent *event) {
    if (!isinput(event->type()) || (receiver == open && presses(event)))
        return false;
    bool inside = false;
    for (QObject *object = receiver; object && !inside; object = object->parent())
        inside = object == window;
    if (!inside)
        return false;
    // Once, where the key arrives first: its focus widget.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
            QMetaObject::invokeMethod(window, onescape, Qt::QueuedConnection);
    }
    return true;
}
