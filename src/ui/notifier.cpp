#include "ui/notifier.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#else
#include <QApplication>
#include <QSystemTrayIcon>
#endif

#include <utility>

#include "ui/post.h"
#include "version/version.h"

namespace korbo::ui {

Notifier::Notifier(base::LogFunc logf, QObject* parent) : QObject(parent), logf_(std::move(logf)) {}

Notifier::~Notifier() = default;

void Notifier::Notify(const std::string& title, const std::string& text) {
  QString t = QString::fromStdString(title);
  QString b = QString::fromStdString(text);
  // Queued even on the event thread, so a caller never waits for the desktop.
  PostToEventThread(this, [this, t, b] { show(t, b); });
}

void Notifier::fail(const QString& reason) {
  if (logf_) logf_("ui: cannot show notification: " + reason.toStdString());
}

#if defined(Q_OS_LINUX)

void Notifier::show(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QString reason = bus.lastError().message();
    fail(reason.isEmpty() ? QStringLiteral("no D-Bus session bus") : reason);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The desktop entry names the program to the notification server (for its
  // icon and per-application settings) by the same id as everywhere else.
  const QString appId = QGuiApplication::desktopFileName();
  QVariantMap hints;
  if (!appId.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), appId);
  call << QString::fromUtf8(version::kDisplayName.data(),
                            static_cast<qsizetype>(version::kDisplayName.size()))
       << uint(0) << appId << title << text << QStringList() << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) fail(reply.error().message());
    w->deleteLater();
  });
}

#else

void Notifier::show(const QString& title, const QString& text) {
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
    fail(QStringLiteral("the desktop has no notification area"));
    return;
  }
  auto* tray = qobject_cast<QSystemTrayIcon*>(tray_.data());
  if (tray == nullptr) {
    tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    tray_ = tray;
  }
  tray->show();
  tray->showMessage(title, text);
}

#endif

}  // namespace korbo::ui
