#include "frmmain/urlbox.h"

#include "frmmain/urlboxaccessible.h"
#include "frmmain/utf8.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {

// Whether a key press types a character into the box. With Ctrl, Alt or
// Meta held a key is a shortcut and types nothing; AltGr characters arrive
// with their text, on some platforms as Ctrl and Alt together.
bool types(const QKeyEvent &key) {
    const QString text = key.text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;
    const Qt::KeyboardModifiers held = key.modifiers();
    const bool altgr = (held & Qt::ControlModifier) && (held & Qt::AltModifier);
    return altgr || !(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// Typed characters whose key completes the text when it is released: a
// letter, a digit or a punctuation mark, but neither the space bar nor the
// minus key of the main keyboard.
bool completes(const QKeyEvent &key) {
    if (key.key() == Qt::Key_Minus && !(key.modifiers() & Qt::KeypadModifier))
        return false;
    const QChar c = key.text().front();
    return c.isLetterOrNumber() || c.isPunct() || c.isSymbol();
}

bool ismodifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

// The number of UTF-16 units of the first n characters.
int unitsof(const QString &text, std::size_t characters) {
    const QList<uint> points = text.toUcs4();
    const auto n = std::min<qsizetype>(points.size(), static_cast<qsizetype>(characters));
    return static_cast<int>(
        QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), n).size());
}

} // namespace

TUrlBox::TUrlBox(QWidget *parent) : QComboBox(parent) {
    installurlboxaccessible();
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    setCompleter(nullptr);
}

void TUrlBox::showlist() {
    const QSignalBlocker quiet(this);
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    clear();
    for (const std::string &entry : list.entries())
        addItem(fromutf8(entry));
    setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void TUrlBox::fillall(const std::vector<std::string> &urls) {
    bool changed = false;
    for (const std::string &url : urls)
        changed = list.fill(url) || changed;
    if (changed)
        showlist();
}

void TUrlBox::addtext() {
    if (list.add(toutf8(text())))
        showlist();
}

bool TUrlBox::removetext() {
    if (list.count() == 0)
        return false;
    const auto found = list.find(toutf8(text()));
    if (!found)
        return false;
    list.remove(*found);
    showlist();
    const QSignalBlocker quiet(this);
    lineEdit()->clear();
    return true;
}

void TUrlBox::complete() {
    QLineEdit *edit = lineEdit();
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    if (cursor != typed.size())
        return;
    const auto completion = completeurl(toutf8(typed), typed.toUcs4().size(), list.entries());
    if (!completion)
        return;
    const QString full = fromutf8(completion->text);
    const int start = unitsof(full, completion->selectionstart);
    edit->setText(full);
    // Cursor where it was, the completed part behind it selected.
    edit->setSelection(static_cast<int>(full.size()), start - static_cast<int>(full.size()));
}

// Key events reach the box, which hands them on to its line edit.
void TUrlBox::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        lineEdit()->selectAll();
        return;
    }
    // A modifier pressed after a letter leaves that letter's release to
    // complete the text.
    if (!ismodifier(event->key()))
        completingkey = types(*event) && completes(*event) ? event->key() : 0;
    const QString lower = event->text().toLower();
    if (!types(*event) || lower == event->text()) {
        QComboBox::keyPressEvent(event);
        return;
    }
    QKeyEvent lowered(QEvent::KeyPress, event->key(), event->modifiers(), lower,
                      event->isAutoRepeat(), event->count());
    QComboBox::keyPressEvent(&lowered);
}

// Only the release of a key whose press typed a completing character
// completes, whatever modifiers are held by then: shortcuts and pasted text
// are not typing.
void TUrlBox::keyReleaseEvent(QKeyEvent *event) {
    QComboBox::keyReleaseEvent(event);
    if (completingkey == 0 || event->key() != completingkey)
        return;
    completingkey = 0;
    complete();
}

// Text typed through an input method is lowered too.
void TUrlBox::inputMethodEvent(QInputMethodEvent *event) {
    const QString lower = event->commitString().toLower();
    if (lower == event->commitString()) {
        QComboBox::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent lowered(event->preeditString(), event->attributes());
    lowered.setCommitString(lower, event->replacementStart(), event->replacementLength());
    QComboBox::inputMethodEvent(&lowered);
}
