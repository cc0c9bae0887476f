/*
 * Notify copies both strings into a closure and queues it, so show runs later on the event thread,
 * and not at all once the notifier is gone. From there a message goes to the desktop or the tray,
 * or ends in fail, which writes it to the log.
 */
#include "ui/notifier.h"

#include <QApplication>
#include <QString>
#include <QSystemTrayIcon>
#include <utility>

#include "ui/post.h"

namespace korbo::ui {

Notifier::Notifier(base::LogFunc logf, QObject* parent) : QObject(parent), logf_(std::move(logf)) {}

Notifier::~Notifier() = default;

void Notifier::Notify(const std::string& title, const std::string& text) {
  QString t = QString::fromStdString(title);
  QString b = QString::fromStdString(text);
  // Queued even on the event thread, so a caller never waits for the desktop.
  PostToEventThread(this, [this, t, b] { show(t, b); });
}

void Notifier::fail(const QString& reason, const QString& title, const QString& text) {
  if (!logf_) return;
  logf_("ui: cannot show notification: " + reason.toStdString());
  logf_("alert: " + title.toStdString() + ": " + text.toStdString());
}

void Notifier::showFromTray(const QString& title, const QString& text) {
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
    fail(QStringLiteral("the desktop has no notification area"), title, text);
    return;
  }
  auto* tray = qobject_cast<QSystemTrayIcon*>(tray_.data());
  if (tray == nullptr) {
    // Reached when UseTray gave no icon or its icon has been destroyed, as the QPointer then reads
    // null. The notifier owns this one.
    tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    tray_ = tray;
  }
  tray->show();
  tray->showMessage(title, text);
}

}  // namespace korbo::ui
