/*
 * Holds the working copy of the settings between the settings window and the functions that save,
 * reload and test them. A window signal changes one field, and persist() then normalises the
 * whole, announces new alert thresholds and saves. A refused save is remembered in trouble_, so
 * that a window attached later shows it too. Test outcomes return through the event thread and are
 * matched by testId_, which drops those of an earlier request or window.
 */
#include "ui/settings_controller.h"

#include <utility>

#include "ui/post.h"
#include "ui/router_text.h"
#include "ui/settings_window.h"

namespace korbo::ui {

// Members are initialised in declaration order, so announced_ copies thresholds that are already
// normalised. The starting values therefore count as announced and cause no signal.
SettingsController::SettingsController(config::Settings settings, SaveFunc save,
                                       std::function<void(const base::Error&)> showError,
                                       base::LogFunc logf, QObject* parent)
    : QObject(parent),
      settings_(settings.Normalize()),
      save_(std::move(save)),
      showError_(std::move(showError)),
      logf_(std::move(logf)),
      announced_(settings_.Alerts) {}

// Changes only the working copy and the announced thresholds; Resync() brings the window's
// controls up to date.
void SettingsController::Replace(const config::Settings& settings) {
  settings_ = settings.Normalize();
  announceAlerts();
}

void SettingsController::announceAlerts() {
  if (settings_.Alerts == announced_) return;
  // Recorded before the signal, so a slot that leads back here finds nothing new to announce.
  announced_ = settings_.Alerts;
  emit alertsChanged(announced_);
}

void SettingsController::Resync() {
  if (window_) window_->Sync(settings_);
}

void SettingsController::SetReload(ReloadSettingsFunc reload) {
  reload_ = std::move(reload);
  // Sent again because whether Reload is offered depends on reload_, even when the text is
  // unchanged.
  if (window_) window_->ShowSaveTrouble(trouble_, static_cast<bool>(reload_));
}

void SettingsController::SetSendTest(SendTestAlertFunc send) {
  sendTest_ = std::move(send);
  if (window_) window_->SetTestAvailable(static_cast<bool>(sendTest_));
}

void SettingsController::Attach(SettingsWindow* window) {
  window_ = window;
  ++testId_;  // outcomes of a test asked by a window since closed are not this one's
  connect(window, &SettingsWindow::themeChosen, this, &SettingsController::onThemeChosen);
  connect(window, &SettingsWindow::intervalChosen, this, &SettingsController::onIntervalChosen);
  connect(window, &SettingsWindow::proxyCommitted, this, &SettingsController::onProxyCommitted);
  connect(window, &SettingsWindow::notifyChosen, this, &SettingsController::onNotifyChosen);
  connect(window, &SettingsWindow::alertsChosen, this, &SettingsController::onAlertsChosen);
  connect(window, &SettingsWindow::reloadRequested, this, &SettingsController::reloadFile);
  connect(window, &SettingsWindow::testRequested, this, &SettingsController::onTestRequested);
  // The window may have been opened after the trouble arose or the test function was set, so it is
  // told both now.
  window->ShowSaveTrouble(trouble_, static_cast<bool>(reload_));
  window->SetTestAvailable(static_cast<bool>(sendTest_));
}

QString SettingsController::ProxyText() const {
  if (!settings_.Proxy.Enabled()) return {};
  return QStringLiteral("SOCKS5 %1").arg(FromRouterBytes(settings_.Proxy.Endpoint()));
}

void SettingsController::onThemeChosen(const std::string& value) {
  if (settings_.Theme == value) return;
  settings_.Theme = value;
  // Announced before the save, so the theme changes even when the save fails.
  emit themeChanged(settings_.Theme);
  persist();
}

void SettingsController::onIntervalChosen(int64_t seconds) {
  if (settings_.RefreshIntervalSeconds == seconds) return;
  settings_.RefreshIntervalSeconds = seconds;
  // The save puts the interval in force: settings reach the service one way.
  persist();
}

void SettingsController::onProxyCommitted(const config::Proxy& proxy) {
  if (settings_.Proxy == proxy) return;
  settings_.Proxy = proxy;
  // Saving first normalises settings_, so a slot that reads ProxyText() on the signal gets the
  // final endpoint.
  persist();
  emit proxyChanged();
}

void SettingsController::onNotifyChosen(bool on) {
  if (settings_.NotifyOnStatusChange == on) return;
  settings_.NotifyOnStatusChange = on;
  persist();
}

void SettingsController::onAlertsChosen(const config::Alerts& alerts) {
  if (settings_.Alerts == alerts) return;
  settings_.Alerts = alerts;
  // The save puts the thresholds in force, as it does the interval.
  persist();
}

void SettingsController::onTestRequested(const config::Alerts& alerts) {
  if (!sendTest_) return;
  // With test 4 pending, a new request makes testId_ 5, and the outcomes of 4 are dropped when
  // they arrive.
  const uint64_t id = ++testId_;
  // The outcomes come on the delivery's thread; only the id crosses over.
  sendTest_(alerts, [this, id](std::vector<AlertTestOutcome> outcomes) {
    PostToEventThread(this, [this, id, outcomes = std::move(outcomes)] {
      // Both members are read on the event thread, where they are also changed.
      if (id == testId_ && window_) window_->ShowTestOutcomes(outcomes);
    });
  });
}

void SettingsController::persist() {
  // Every change chosen in the settings window comes through here.
  settings_ = settings_.Normalize();
  // Comes before the save and does not depend on it: thresholds are announced even if the file
  // cannot be written.
  announceAlerts();
  if (!save_) return;
  base::Error err = save_(settings_);
  if (!err) {
    showTrouble({});
    return;
  }
  logf(fmt::format("ui: cannot save the settings: {}", err));
  // A file changed by hand or unreadable is the user's to settle: said beside
  // the controls, with Reload. Any other failure is a plain error.
  const auto* why = err.As<config::SettingsNotSaved>();
  if (why != nullptr && why->kind != config::SettingsNotSaved::kOther) {
    showTrouble(FromRouterBytes(err.Text()));
    return;
  }
  if (showError_) showError_(err);
}

void SettingsController::reloadFile() {
  if (!reload_) return;
  auto loaded = reload_();
  // A failed load leaves the settings in force untouched and only replaces the message.
  if (loaded.err) {
    logf(fmt::format("ui: cannot reload the settings: {}", loaded.err));
    showTrouble(FromRouterBytes(loaded.err.Text()));
    return;
  }
  // Assigned before any signal, so every slot sees the new settings; nothing is saved, since they
  // were just loaded.
  settings_ = loaded.value.Normalize();
  announceAlerts();
  emit themeChanged(settings_.Theme);
  if (window_) window_->Sync(settings_);
  emit proxyChanged();
  showTrouble({});
}

void SettingsController::showTrouble(const QString& text) {
  // Kept even without a window, for Attach() to show.
  trouble_ = text;
  if (window_) window_->ShowSaveTrouble(trouble_, static_cast<bool>(reload_));
}

void SettingsController::logf(const std::string& line) const {
  if (logf_) logf_(line);
}

}  // namespace korbo::ui
