// Settings editing: each change is applied and saved at once; reloads bring
// the controls up to date without touching the entry being typed in.
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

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

void App::onProxyEdited() {
  if (syncingProxyFields_ || !proxyAddressEntry_ || !proxyPortEntry_ || !proxyUsernameEntry_ ||
      !proxyPasswordEntry_) {
    return;
  }
  config::Proxy candidate = settings_.Proxy;
  candidate.Address = std::string(base::TrimSpace(ToUtf8(proxyAddressEntry_->text())));
  candidate.Username = std::string(base::TrimSpace(ToUtf8(proxyUsernameEntry_->text())));
  candidate.Password = ToUtf8(proxyPasswordEntry_->text());
  if (PortParse p = proxyPort(ToUtf8(proxyPortEntry_->text())); p.valid) candidate.Port = p.port;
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
  return settingsWindow_->focusWidget() == widget;
}

}  // namespace korbo::ui
