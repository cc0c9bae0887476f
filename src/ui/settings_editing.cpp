// Settings editing: a theme or interval choice is applied and saved at once;
// the proxy entries are saved together when the user commits them. Reloads
// bring the controls up to date without touching what is being typed.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <array>
#include <chrono>

#include "base/text.h"
#include "ui/app.h"
#include "ui/router_text.h"
#include "ui/settings_options.h"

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

void App::onThemeSelected(const QString& label) {
  for (const ThemeOption& o : kThemeOptions) {
    if (label != QLatin1String(o.label)) continue;
    if (settings_.Theme == o.value) return;
    settings_.Theme = o.value;
    applyTheme(settings_.Theme);
    persistSettings();
    return;
  }
}

void App::onIntervalSelected(const QString& label) {
  for (const IntervalOption& o : kIntervalOptions) {
    if (label != QLatin1String(o.label)) continue;
    if (settings_.RefreshIntervalSeconds == o.seconds) return;
    settings_.RefreshIntervalSeconds = o.seconds;
    if (provider_ != nullptr) {
      provider_->SetInterval(
          std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.RefreshInterval()));
    }
    persistSettings();
    return;
  }
}

std::array<QLineEdit*, 4> App::proxyEntries() const {
  return {proxyAddressEntry_.data(), proxyPortEntry_.data(), proxyUsernameEntry_.data(),
          proxyPasswordEntry_.data()};
}

bool App::isProxyEntry(const QWidget* widget) const {
  if (widget == nullptr) return false;
  for (QLineEdit* e : proxyEntries()) {
    if (e == widget) return true;
  }
  return false;
}

void App::commitProxyEdits() {
  if (syncingProxyFields_ || !proxyAddressEntry_ || !proxyPortEntry_ || !proxyUsernameEntry_ ||
      !proxyPasswordEntry_) {
    return;
  }
  config::Proxy candidate = settings_.Proxy;
  candidate.Address = std::string(base::TrimSpace(ToUtf8(proxyAddressEntry_->text())));
  candidate.Username = std::string(base::TrimSpace(ToUtf8(proxyUsernameEntry_->text())));
  candidate.Password = ToUtf8(proxyPasswordEntry_->text());
  if (PortParse p = proxyPort(ToUtf8(proxyPortEntry_->text())); p.valid) candidate.Port = p.port;
  // What the entries show is now what is in force: reloads may update them.
  for (QLineEdit* e : proxyEntries()) e->setModified(false);
  if (candidate == settings_.Proxy) return;
  settings_.Proxy = candidate;
  persistSettings();
}

void App::persistSettings() {
  if (!saveSettings_) return;
  settings_ = settings_.Normalize();
  base::Error err = saveSettings_(settings_);
  if (err) {
    logf(fmt::format("ui: cannot save the settings: {}", err));
    showError(err);
  }
}

void App::syncSettingsControls() {
  selectQuietly(themeSelect_, themeLabel(settings_.Theme));
  selectQuietly(intervalSelect_, nearestIntervalLabel(settings_.RefreshIntervalSeconds));
  syncProxyControls();
}

void App::syncProxyControls() {
  syncingProxyFields_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{syncingProxyFields_};

  const config::Proxy proxy = settings_.Proxy.Normalize();
  auto isEditing = [this](QWidget* w) { return editing(w); };
  setEntryText(proxyAddressEntry_, FromRouterBytes(proxy.Address), isEditing);
  setEntryText(proxyPortEntry_, QString::fromStdString(proxyPortText(proxy)), isEditing);
  setEntryText(proxyUsernameEntry_, FromRouterBytes(proxy.Username), isEditing);
  setEntryText(proxyPasswordEntry_, FromRouterBytes(proxy.Password), isEditing);
}

bool App::editing(QWidget* widget) const {
  if (widget == nullptr || !settingsWindow_) return false;
  if (settingsWindow_->focusWidget() == widget) return true;
  // Typed into and not committed yet: a reload must not take it away.
  auto* entry = qobject_cast<QLineEdit*>(widget);
  return entry != nullptr && entry->isModified();
}

}  // namespace korbo::ui
