#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "base/log.h"

namespace korbo::ui {

/// Desktop notifications. On Linux through the freedesktop notification
/// service on the session bus (org.freedesktop.Notifications, application
/// name "Korbo"); elsewhere through a system tray message. When no service
/// answers, logs "ui: cannot show notification: <reason>" and then the
/// notification itself, "alert: <title>: <text>", so that it is not lost.
///
/// Create on the event thread; Notify may be called from any thread and
/// never waits for the desktop.
class Notifier final : public QObject {
  Q_OBJECT
 public:
  explicit Notifier(base::LogFunc logf, QObject* parent = nullptr);
  ~Notifier() override;

  void Notify(const std::string& title, const std::string& text);
  /// Where a system tray message goes when there is no notification service:
  /// the program's own tray icon rather than a second one. Event thread.
  void UseTray(QObject* trayIcon) { tray_ = trayIcon; }

 private:
  // Event thread. The desktop's own notification service where the system
  // has one (notifier_linux.cpp: D-Bus), else a message from the tray icon.
  void show(const QString& title, const QString& text);
  void showFromTray(const QString& title, const QString& text);  // event thread
  void fail(const QString& reason, const QString& title, const QString& text);

  base::LogFunc logf_;
  QPointer<QObject> tray_;  // the tray icon (a QSystemTrayIcon), made on first use off Linux
};

}  // namespace korbo::ui
