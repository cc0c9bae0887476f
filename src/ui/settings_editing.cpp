// Settings editing: a theme or interval choice is announced at once; the proxy
// entries together when the user commits them. Reloads bring the controls up
// to date without touching what is being typed.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <array>

#include "base/text.h"
#include "ui/elided_label.h"
#include "ui/router_text.h"
#include "ui/settings_options.h"
#include "ui/settings_window.h"

namespace korbo::ui {

namespace {

// `setEntryText`: replaces the text unless it is already shown or the user is
// typing in this entry.
void setEntryText(QLineEdit* entry, const QString& text,
                  const std::function<bool(QWidget*)>& editing) {
  if (entry == nullptr) return;
  if (entry->text() == text) return;
  if (editing(entry)) return;
  entry->setText(text);
}

// Selects `label` without running the select's change handler.
void selectQuietly(QComboBox* select, const QString& label) {
  if (select == nullptr || select->currentText() == label) return;
  QSignalBlocker block(select);
  select->setCurrentText(label);
}

}  // namespace

void SettingsWindow::onThemeSelected(const QString& label) {
  for (const ThemeOption& o : kThemeOptions) {
    if (label != QLatin1String(o.label)) continue;
    themeHint_->SetText(QString::fromLatin1(o.hint));
    if (settings_.Theme == o.value) return;
    settings_.Theme = o.value;
    emit themeChosen(o.value);
    return;
  }
}

void SettingsWindow::onIntervalSelected(const QString& label) {
  for (const IntervalOption& o : kIntervalOptions) {
    if (label != QLatin1String(o.label)) continue;
    if (settings_.RefreshIntervalSeconds == o.seconds) return;
    settings_.RefreshIntervalSeconds = o.seconds;
    emit intervalChosen(o.seconds);
    return;
  }
}

void SettingsWindow::onAlertEdited() {
  config::Alerts chosen = settings_.Alerts;
  chosen.CPUPercent = cpuAlertSpin_->value();
  chosen.TemperatureCelsius = temperatureAlertSpin_->value();
  chosen.ConfirmChecks = confirmChecksSpin_->value();
  quietFromEdit_->setEnabled(quietCheck_->isChecked());
  quietToEdit_->setEnabled(quietCheck_->isChecked());
  chosen.QuietHours.reset();
  bool empty = false;
  if (quietCheck_->isChecked()) {
    const int from = quietFromEdit_->time().msecsSinceStartOfDay() / 60000;
    const int to = quietToEdit_->time().msecsSinceStartOfDay() / 60000;
    // An empty span is no quiet hours at all: it is refused, and those in
    // force stay until the other end moves.
    empty = from == to;
    chosen.QuietHours =
        empty ? settings_.Alerts.QuietHours : config::QuietHours{.From = from, .To = to};
  }
  quietMessage_->setText(empty ? QString::fromLatin1(kSameQuietHours) : QString());
  quietMessage_->setHidden(!empty);
  if (chosen == settings_.Alerts) return;
  settings_.Alerts = chosen;
  emit alertsChosen(chosen);
}

std::array<QLineEdit*, 4> SettingsWindow::proxyEntries() const {
  return {proxyAddressEntry_, proxyPortEntry_, proxyUsernameEntry_, proxyPasswordEntry_};
}

bool SettingsWindow::isProxyEntry(const QWidget* widget) const {
  if (widget == nullptr) return false;
  for (QLineEdit* e : proxyEntries()) {
    if (e == widget) return true;
  }
  return false;
}

void SettingsWindow::CommitProxyEdits() {
  if (syncingProxyFields_) return;
  config::Proxy candidate = settings_.Proxy;
  candidate.Address = std::string(base::TrimSpace(ToUtf8(proxyAddressEntry_->text())));
  candidate.Username = std::string(base::TrimSpace(ToUtf8(proxyUsernameEntry_->text())));
  candidate.Password = ToUtf8(proxyPasswordEntry_->text());
  if (PortParse p = ProxyPort(ToUtf8(proxyPortEntry_->text())); p.valid) candidate.Port = p.port;
  // What the entries show is now what is in force: reloads may update them.
  for (QLineEdit* e : proxyEntries()) e->setModified(false);
  if (candidate == settings_.Proxy) return;
  settings_.Proxy = candidate;
  emit proxyCommitted(candidate);
}

void SettingsWindow::Sync(const config::Settings& settings) {
  settings_ = settings;
  selectQuietly(themeSelect_, ThemeLabel(settings_.Theme));
  if (themeHint_ != nullptr) themeHint_->SetText(ThemeHint(settings_.Theme));
  selectQuietly(intervalSelect_, NearestIntervalLabel(settings_.RefreshIntervalSeconds));
  if (notifyCheck_ != nullptr) {
    QSignalBlocker quiet(notifyCheck_);
    notifyCheck_->setChecked(settings_.NotifyOnStatusChange);
  }
  const config::Alerts alerts = settings_.Alerts.Normalize();
  // A threshold being typed in keeps what is typed until it is committed.
  for (auto [spin, value] : {std::pair{cpuAlertSpin_, alerts.CPUPercent},
                             std::pair{temperatureAlertSpin_, alerts.TemperatureCelsius},
                             std::pair{confirmChecksSpin_, alerts.ConfirmChecks}}) {
    if (spin == nullptr || spin->value() == value || editing(spin)) continue;
    QSignalBlocker quiet(spin);
    spin->setValue(static_cast<int>(value));
  }
  if (quietCheck_ != nullptr && !editing(quietFromEdit_) && !editing(quietToEdit_)) {
    showQuietHours(alerts.QuietHours);
  }
  syncProxyControls();
  syncDeliveryControls();
}

void SettingsWindow::showQuietHours(const std::optional<config::QuietHours>& quiet) {
  QSignalBlocker a(quietCheck_), b(quietFromEdit_), c(quietToEdit_);
  quietCheck_->setChecked(quiet.has_value());
  // Unset, the fields offer the usual night.
  const config::QuietHours shown =
      quiet.value_or(config::QuietHours{.From = 22 * 60, .To = 7 * 60});
  quietFromEdit_->setTime(QTime(0, 0).addSecs(shown.From * 60));
  quietToEdit_->setTime(QTime(0, 0).addSecs(shown.To * 60));
  quietFromEdit_->setEnabled(quiet.has_value());
  quietToEdit_->setEnabled(quiet.has_value());
  quietMessage_->hide();
}

void SettingsWindow::syncProxyControls() {
  syncingProxyFields_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{syncingProxyFields_};

  const config::Proxy proxy = settings_.Proxy.Normalize();
  auto isEditing = [this](QWidget* w) { return editing(w); };
  setEntryText(proxyAddressEntry_, FromRouterBytes(proxy.Address), isEditing);
  setEntryText(proxyPortEntry_, QString::fromStdString(ProxyPortText(proxy)), isEditing);
  setEntryText(proxyUsernameEntry_, FromRouterBytes(proxy.Username), isEditing);
  setEntryText(proxyPasswordEntry_, FromRouterBytes(proxy.Password), isEditing);
}

bool SettingsWindow::editing(QWidget* widget) const {
  if (widget == nullptr) return false;
  // A spin box's own entry may hold the focus.
  if (focusWidget() == widget || widget->isAncestorOf(focusWidget())) return true;
  // Typed into and not committed yet: a reload must not take it away.
  auto* entry = qobject_cast<QLineEdit*>(widget);
  return entry != nullptr && entry->isModified();
}

}  // namespace korbo::ui
