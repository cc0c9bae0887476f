#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace korbo::ui {

/// Korbo's icon in the system tray (a StatusNotifierItem on Linux desktops):
/// the worst status among the routers, their counts as its tooltip, and a
/// menu of Show, Refresh and Quit. Where the desktop has no tray the object
/// still works, it just never becomes visible. Event thread.
class TrayIcon final : public QObject {
  Q_OBJECT
 public:
  /// What the icon stands for, best to worst; kNone: there are no routers.
  enum class Worst { kNone, kOnline, kChecking, kUnknown, kOffline };

  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  /// Shows the counts of the latest round. Cheap when nothing changed: the
  /// icon is replaced only when the worst status changes, the tooltip only
  /// when its text does.
  void Update(int online, int offline, int checking, int unknown);

  /// Whether the desktop has a tray at all.
  bool available() const;
  /// Puts the icon in the tray; does nothing where there is none.
  void Show();
  void Hide();

  /// A notification through the tray, for platforms without a notification
  /// service. Dropped while the icon is not in a tray.
  void ShowMessage(const QString& title, const QString& text);

  Worst worst() const { return worst_; }
  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_.get(); }

  /// "Korbo — 10 online, 1 offline" or "Korbo — no routers".
  static QString ToolTipText(int online, int offline, int checking, int unknown);
  static Worst WorstOf(int online, int offline, int checking, int unknown);

 signals:
  void showRequested();
  void refreshRequested();
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyIcon();

  QSystemTrayIcon* icon_;
  // A QMenu needs a widget parent to be owned by Qt; this object is not one.
  std::unique_ptr<QMenu> menu_;
  Worst worst_ = Worst::kNone;
};

}  // namespace korbo::ui
