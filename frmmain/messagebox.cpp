/*
 * Shows a text in a modal box and waits until the user closes it.
 */
#include "frmmain/messagebox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

void showmessage(const QString &text) {
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // The size must be settled first, since centring reads it from rect().
    box.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}
