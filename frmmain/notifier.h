#pragma once

#include <QString>

// Shows a notification on the desktop through the freedesktop notification
// service on the session bus, without waiting for it: with no bus, or no
// service that answers, nothing is shown and nothing is held up.
void notifydesktop(const QString &summary, const QString &body);
