/*
 * Sends a notification as an asynchronous D-Bus call, and hands its text to fail when the session
 * bus is not connected or the reply is an error. The text travels with the reply handler, so a
 * late refusal can still be logged in full.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "ui/notifier.h"
#include "version/version.h"

namespace korbo::ui {

void Notifier::show(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QString reason = bus.lastError().message();
    fail(reason.isEmpty() ? QStringLiteral("no D-Bus session bus") : reason, title, text);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The desktop entry names the program to the notification server (for its
  // icon and per-application settings) by the same id as everywhere else.
  const QString appId = QGuiApplication::desktopFileName();
  QVariantMap hints;
  if (!appId.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), appId);
  // The arguments go by position and D-Bus type, hence the explicit uint and int: 0 replaces no
  // earlier notification, -1 leaves the display time to the server.
  call << QString::fromUtf8(version::kDisplayName.data(),
                            static_cast<qsizetype>(version::kDisplayName.size()))
       << uint(0) << appId << title << text << QStringList() << hints << int(-1);
  // Owned by the notifier until the reply; deleteLater, because the handler runs inside the
  // watcher's own signal.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, title, text](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) fail(reply.error().message(), title, text);
            w->deleteLater();
          });
}

}  // namespace korbo::ui
