/*
 * A 5 ms timer, which also fires inside a message box's own event loop, looks for an open box,
 * records it and closes it, so blocked code under test goes on.
 */
#include "tests/support/modalwatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

TModalWatch::TModalWatch() {
    connect(&timer, &QTimer::timeout, this, &TModalWatch::look);
    timer.start(5);
}

void TModalWatch::look() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    TSeenBox record;
    record.text = box->text();
    record.title = box->windowTitle();
    record.plaintext = box->textFormat() == Qt::PlainText;
    record.modal = box->isModal();
    const auto buttons = box->buttons();
    for (QAbstractButton *button : buttons)
        record.buttons << button->text();
    // Stored before the callback, which can thus find the box in seen.
    seen.push_back(record);
    if (onbox)
        onbox();
    if (!buttons.isEmpty())
        buttons.first()->click();
    else
        box->reject();
}
