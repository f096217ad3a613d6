#pragma once

#include <QString>

#include <functional>

// The program's one message box: information icon, empty title, one OK
// button, the text as plain text, centred on the screen, modal. Returns when
// the user has closed it, or at once when boxes are not to be shown.
void showmessage(const QString &text);

// Asked before each box: false shows none. The start-up uses it to show no
// box once the program is ending on a signal, with nobody left to close one
// (the save at the close that follows may fail). Without one, every box shows.
void setmessagegate(std::function<bool()> showable);
