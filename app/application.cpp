/*
 * Passes each event on to QApplication and turns an exception that comes out of it into a modal
 * error box, after which the event counts as not handled.
 */
#include "app/application.h"

#include "frmmain/utf8.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    QString message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        message = fromutf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
    // Keeps Qt from reading an exception text with angle brackets as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}
