/*
 * Carries out the action chosen by the first argument, with or without a display. Help and version
 * go to standard output on both roads; the window, and the message about a bad parameter, need the
 * application object.
 */
#include "app/startup.h"

#include "app/commandline.h"
#include "app/endsignals.h"
#include "frmmain/frmmain.h"
#include "frmmain/messagebox.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

void writeout(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string versionorhelp(TAction action, const TBuildStamp &stamp) {
    // Callers pass only help or version; anything but help gives the version text.
    return action == TAction::help ? helptext(programname(readexepath())) : versiontext(stamp);
}

} // namespace

bool displaynamed() {
    // QT_QPA_PLATFORM counts because it can name a platform such as "offscreen" that needs no
    // display server.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

int startwithoutdisplay(int argc, char **argv, const TBuildStamp &stamp) {
    const TAction action = argumentcheck(argc, argv);
    // A bad parameter ends in the same error as a missing one here, since its message box cannot
    // be shown.
    if (action == TAction::help || action == TAction::version) {
        writeout(versionorhelp(action, stamp));
        return 0;
    }
    std::fputs("da7daruz needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is "
               "set.\n",
               stderr);
    return 1;
}

int startup(int argc, char **argv, const TBuildStamp &stamp) {
    switch (const TAction action = argumentcheck(argc, argv)) {
    case TAction::help:
    case TAction::version:
        writeout(versionorhelp(action, stamp));
        break;
    case TAction::refused:
        showmessage(QStringLiteral("There are one or more bad parameters in command line."));
        break;
    case TAction::window: {
        QApplication::setApplicationName(QStringLiteral("DA7DAruz"));
        // Lets the desktop match the window to its menu entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("da7daruz"));
        TForm1 form;
        // A signal during the creation (in its message box) closes it here.
        if (endsignalled()) {
            form.close();
            break;
        }
        form.show();
        QApplication::exec();
        break;
    }
    }
    return 0;
}
