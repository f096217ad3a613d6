#include "app/startup.h"

#include "app/commandline.h"
#include "app/messagebox.h"
#include "frmmain/frmmain.h"

#include <QApplication>

#include <cstdio>

namespace {

void writeout(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int startup(int argc, char **argv) {
    const std::string name = programname(readexepath());
    switch (argumentcheck(argc, argv)) {
    case TAction::help:
        writeout(helptext(name));
        break;
    case TAction::version:
        writeout(versiontext());
        break;
    case TAction::refused:
        showmessage(QStringLiteral("There are one or more bad parameters in command line."));
        break;
    case TAction::window: {
        QApplication::setApplicationName(QStringLiteral("DA7DAruz"));
        // Lets the desktop match the window to its menu entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("da7daruz"));
        TForm1 form;
        form.show();
        QApplication::exec();
        break;
    }
    }
    return 0;
}
