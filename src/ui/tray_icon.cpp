/*
 * Shows the routers' counts in the system tray as one icon and a tooltip. Update reduces the
 * counts to a worst status and redraws when that changes; a palette change redraws the same status
 * in new colours. Menu choices and clicks leave as signals, so the class itself opens, refreshes
 * and quits nothing.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>

#include "ui/icons.h"
#include "ui/router_table_model.h"
#include "ui/theme.h"
#include "version/version.h"

namespace korbo::ui {
namespace {

// Trays ask for anything from 16 to 64 pixels; give them crisp ones.
QIcon trayIcon(TrayIcon::Worst worst) {
  const char* word = nullptr;
  switch (worst) {
    case TrayIcon::Worst::kNone: return AppIcon();
    case TrayIcon::Worst::kOnline: word = "Online"; break;
    case TrayIcon::Worst::kChecking: word = "Checking"; break;
    case TrayIcon::Worst::kUnknown: word = "Unknown"; break;
    case TrayIcon::Worst::kOffline: word = "Offline"; break;
  }
  // The same icon and tint as the status column of the table.
  const Indicator ind = StatusIndicator(word);
  const QColor color = ColorOf(ind.tint, ColorsFor(QApplication::palette()));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    // The ratio stays 1.0 because these sizes are already in real pixels.
    icon.addPixmap(TintedPixmap(ind.icon, color, size, 1.0));
  }
  return icon;
}

QString DisplayName() {
  // Passing the size means the name needs no terminating zero.
  return QString::fromUtf8(version::kDisplayName.data(),
                           static_cast<qsizetype>(version::kDisplayName.size()));
}

}  // namespace

// The icon is a child of this object, while the menu has no parent and belongs to menu_;
// setContextMenu does not take it over.
TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
  icon_->setObjectName("trayIcon");
  menu_->setObjectName("trayMenu");
  QAction* showAction = menu_->addAction(QStringLiteral("Show"), this, &TrayIcon::showRequested);
  showAction->setObjectName("trayShow");
  QAction* refresh = menu_->addAction(QStringLiteral("Refresh"), this, &TrayIcon::refreshRequested);
  refresh->setObjectName("trayRefresh");
  menu_->addSeparator();
  QAction* quit = menu_->addAction(QStringLiteral("Quit"), this, &TrayIcon::quitRequested);
  quit->setObjectName("trayQuit");
  icon_->setContextMenu(menu_.get());

  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as the click that opens the context menu, must not bring the
            // window up.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              emit showRequested();
            }
          });

  // Needed here because Update skips the icon while the worst status is still kNone, its starting
  // value.
  applyIcon();
  icon_->setToolTip(ToolTipText(0, 0, 0, 0));
  // The tint follows the theme, which is installed as the application palette.
  qApp->installEventFilter(this);
}

TrayIcon::~TrayIcon() {
  // The tray icon refers to the menu; let it go first.
  delete icon_;
}

// The order of the tests is the ranking: 10 online and 1 offline give kOffline, and unknown
// outranks checking.
TrayIcon::Worst TrayIcon::WorstOf(int online, int offline, int checking, int unknown) {
  if (offline > 0) return Worst::kOffline;
  if (unknown > 0) return Worst::kUnknown;
  if (checking > 0) return Worst::kChecking;
  if (online > 0) return Worst::kOnline;
  return Worst::kNone;
}

QString TrayIcon::ToolTipText(int online, int offline, int checking, int unknown) {
  const QString prefix = DisplayName() + QStringLiteral(" — ");
  if (online + offline + checking + unknown <= 0) return prefix + QStringLiteral("no routers");
  // The online count is named even at zero, as in "0 online, 2 offline"; the others appear when
  // above zero.
  QStringList parts{QStringLiteral("%1 online").arg(online)};
  if (offline > 0) parts << QStringLiteral("%1 offline").arg(offline);
  if (checking > 0) parts << QStringLiteral("%1 checking").arg(checking);
  if (unknown > 0) parts << QStringLiteral("%1 unknown").arg(unknown);
  return prefix + parts.join(QStringLiteral(", "));
}

void TrayIcon::Update(int online, int offline, int checking, int unknown) {
  const Worst w = WorstOf(online, offline, checking, unknown);
  if (w != worst_) {
    worst_ = w;
    applyIcon();
  }
  const QString tip = ToolTipText(online, offline, checking, unknown);
  // Each change goes over D-Bus to the tray host.
  if (tip != icon_->toolTip()) icon_->setToolTip(tip);
}

bool TrayIcon::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::Show() {
  // Without a tray Qt would warn on every attempt and show nothing anyway.
  if (available()) icon_->show();
}

void TrayIcon::Hide() { icon_->hide(); }

void TrayIcon::ShowMessage(const QString& title, const QString& text) {
  if (!icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) return;
  icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of its other objects too, hence the check
  // on `watched`. Returning false lets each event go on to its receiver.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) applyIcon();
  return false;
}

void TrayIcon::applyIcon() { icon_->setIcon(trayIcon(worst_)); }

}  // namespace korbo::ui
