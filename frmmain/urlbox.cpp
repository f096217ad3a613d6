#include "frmmain/urlbox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {

std::string bytes(const QString &text) {
    return text.toUtf8().toStdString();
}

// Keys whose release completes the text: those that type a letter, a digit
// or a punctuation mark, but neither the space bar nor the minus key of the
// main keyboard.
bool completes(const QKeyEvent &key) {
    if (key.key() == Qt::Key_Space ||
        (key.key() == Qt::Key_Minus && !(key.modifiers() & Qt::KeypadModifier)))
        return false;
    const QString text = key.text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c.isLetterOrNumber() || c.isPunct() || c.isSymbol();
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
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
}

void TUrlBox::showlist() {
    const QSignalBlocker quiet(this);
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    clear();
    for (const std::string &entry : list.entries())
        addItem(QString::fromUtf8(entry));
    setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void TUrlBox::fill(const std::string &url) {
    if (list.fill(url))
        showlist();
}

void TUrlBox::addtext() {
    if (list.add(bytes(text())))
        showlist();
}

bool TUrlBox::removetext() {
    if (list.count() == 0)
        return false;
    const auto found = list.find(bytes(text()));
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
    const auto completion = completeurl(bytes(typed), typed.toUcs4().size(), list.entries());
    if (!completion)
        return;
    const QString full = QString::fromUtf8(completion->text);
    const int start = unitsof(full, completion->selectionstart);
    edit->setText(full);
    // Cursor where it was, the completed part behind it selected.
    edit->setSelection(static_cast<int>(full.size()), start - static_cast<int>(full.size()));
}

bool TUrlBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched != lineEdit())
        return QComboBox::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            lineEdit()->selectAll();
            return true;
        }
        const QString lower = key->text().toLower();
        if (lower != key->text()) {
            QKeyEvent lowered(QEvent::KeyPress, key->key(), key->modifiers(), lower,
                              key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(lineEdit(), &lowered);
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease && completes(*static_cast<QKeyEvent *>(event))) {
        complete();
    }
    return QComboBox::eventFilter(watched, event);
}
