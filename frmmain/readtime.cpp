/*
 * Converts both times to local time before comparing their dates, then picks the format.
 */
#include "frmmain/readtime.h"

QString readtime(const QDateTime &when, const QDateTime &now) {
    const QDateTime local = when.toLocalTime();
    if (local.date() == now.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
