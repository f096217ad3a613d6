#include "frmmain/messagebox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

std::function<bool()> &gate() {
    static std::function<bool()> showable;
    return showable;
}

} // namespace

void setmessagegate(std::function<bool()> showable) {
    gate() = std::move(showable);
}

void showmessage(const QString &text) {
    if (gate() && !gate()())
        return;
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}
