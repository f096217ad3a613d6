#pragma once

#include <QCoreApplication>
#include <QString>

// A text of the window goes through the translator by a name of its own.
inline QString caption(const char *name, const char *english) {
    return QCoreApplication::translate("TForm1", english, name);
}
