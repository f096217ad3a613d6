#pragma once

#include <QDateTime>
#include <QString>

// When a reading was made, in local time: "14:32" today, "2027-01-03 14:32"
// on any other day, so that yesterday's reading never passes for today's.
QString readtime(const QDateTime &when, const QDateTime &now = QDateTime::currentDateTime());
