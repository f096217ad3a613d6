#pragma once

#include <QString>

// The program's one message box: information icon, empty title, one OK
// button, the text as plain text, centred on the screen, modal. Returns when
// the user has closed it.
void showmessage(const QString &text);
