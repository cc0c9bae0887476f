// Linux desktops: org.freedesktop.appearance color-scheme
// from the settings portal, read once at start and then followed.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "ui/desktop_preference.h"

namespace korbo::ui {

namespace {

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
// The window must not wait on a missing or hung portal.
constexpr int kReadTimeoutMs = 400;

// The portal wraps the value in one or two variants depending on its version.
std::optional<uint> unwrap(QVariant v) {
  for (int i = 0; i < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    v = qvariant_cast<QDBusVariant>(v).variant();
  }
  bool ok = false;
  uint value = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Receives the portal's signal; a separate object keeps the DBus types out of
// the public header.
class PortalListener final : public QObject {
  Q_OBJECT
 public:
  explicit PortalListener(DesktopPreference* pref) : QObject(pref), pref_(pref) {}

 public slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
    std::optional<uint> v = unwrap(value.variant());
    pref_->Set(v ? DesktopPreference::FromPortalScheme(*v) : std::nullopt);
  }

 private:
  DesktopPreference* pref_;
};

}  // namespace

void DesktopPreference::start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
  msg << QString(kNamespace) << QString(kKey);
  QDBusMessage reply = bus.call(msg, QDBus::Block, kReadTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    if (std::optional<uint> v = unwrap(reply.arguments().first())) {
      current_ = FromPortalScheme(*v);
    }
  }
  auto* listener = new PortalListener(this);
  bus.connect(kService, kPath, kInterface, "SettingChanged", listener,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

}  // namespace korbo::ui

#include "desktop_preference_linux.moc"
