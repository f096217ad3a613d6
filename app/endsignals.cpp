/*
 * Receives the ending signals as data on a descriptor that the event loop watches, and answers
 * each by closing modal windows, then the other windows, then quitting the loop.
 */
#include "app/endsignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

bool ended = false;

void endnow(int fd) {
    signalfd_siginfo info{};
    // The descriptor does not block, so this takes what is waiting and stops at the first failed
    // read.
    while (read(fd, &info, sizeof info) == sizeof info)
        endasonsignal();
}

} // namespace

void endasonsignal() {
    ended = true;
    // Boxes first: each ends its own loop when control comes back to it.
    for (int boxes = 0; boxes < 16; ++boxes) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            box->done(QMessageBox::Ok);
        else
            modal->close();
    }
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

int blockendsignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int each : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, each);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0)
        return -1;
    return signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

void closeonendsignals(int fd) {
    // Without a descriptor nothing is watched.
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [fd] { endnow(fd); });
}

bool endsignalled() {
    return ended;
}
