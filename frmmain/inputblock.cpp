/*
 * While a TInputBlock exists, its filter on the application swallows input events meant for one
 * window or its descendants and lets other events, such as painting, through.
 */
#include "frmmain/inputblock.h"

#include <QCoreApplication>
#include <QEvent>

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

} // namespace

TInputBlock::TInputBlock(QObject *window) : window(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

TInputBlock::~TInputBlock() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool TInputBlock::eventFilter(QObject *receiver, QEvent *event) {
    if (!isinput(event->type()))
        return false;
    // Climbs from the receiver to its ancestors: a QShortcut gets its event itself, but its parent
    // is the window, so F5 is stopped too.
    for (QObject *object = receiver; object; object = object->parent())
        if (object == window)
            return true;
    return false;
}
