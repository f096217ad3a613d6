#include "frmmain/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void notifydesktop(const QString &summary, const QString &body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Application, none replaced, icon, summary, body, no actions, no hints,
    // the server's own display time.
    call << QStringLiteral("DA7DAruz") << 0u << QStringLiteral("da7daruz") << summary << body
         << QStringList() << QVariantMap() << -1;
    // Sent without waiting: the answer, or the error of a bus with no such
    // service, is dropped.
    bus.send(call);
}
