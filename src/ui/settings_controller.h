#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"

namespace korbo::ui {

class SettingsWindow;

/// Persists settings and puts them in force (the controller's PersistSettings).
/// An error carrying config::SettingsNotSaved's kChangedOnDisk or kDoesNotLoad
/// is said in the settings window, with Reload; any other in an error dialog.
using SaveFunc = std::function<base::Error(const config::Settings&)>;
/// Reads settings.json again and puts it in force; gives the settings now in
/// force (the controller's ReloadSettings).
using ReloadSettingsFunc = std::function<base::Result<config::Settings>()>;

/// How one channel of the alerts took the test alert: alerts::Outcome as the
/// window shows it.
struct AlertTestOutcome {
  /// "webhook 1 (ntfy.example.net)", "e-mail (smtp.example.net)".
  std::string Channel;
  bool Ok = false;
  /// The server's answer, or why there is none.
  std::string Answer;

  friend bool operator==(const AlertTestOutcome&, const AlertTestOutcome&) = default;
};

/// Sends a test alert to every channel of `alerts` (the controller's
/// engine::Engine::SendTest) and returns at once; `done` gets one outcome per
/// channel, on any thread, or is never called when the program stops first.
using SendTestAlertFunc = std::function<void(
    const config::Alerts& alerts, std::function<void(std::vector<AlertTestOutcome>)> done)>;

/// The window's working copy of the settings: applies what the settings
/// window announces (theme, interval, proxy, notifications), saves each
/// change at once, says in the settings window why a save was refused, and
/// reads settings.json again when its Reload is chosen. Event thread only.
class SettingsController final : public QObject {
  Q_OBJECT
 public:
  /// `settings` is normalised; `save` may be empty (nothing is saved);
  /// `showError` tells the user of a failure that is not a refusal; `logf`
  /// takes one line per failure.
  SettingsController(config::Settings settings, SaveFunc save,
                     std::function<void(const base::Error&)> showError, base::LogFunc logf,
                     QObject* parent = nullptr);

  /// The settings in force as the window knows them.
  const config::Settings& Settings() const { return settings_; }
  /// Settings read from disk replace the working copy (normalised); the
  /// settings window shows them without touching an entry being typed in.
  void Replace(const config::Settings& settings);
  /// Shows the settings as they are in the open settings window again.
  void Resync();
  /// How the settings window's Reload loads settings.json after a change
  /// could not be saved over it (unset: no Reload is offered).
  void SetReload(ReloadSettingsFunc reload);
  /// How the settings window's "Send test alert" reaches the channels
  /// (unset: the button is hidden). Its `done` may run on any thread, but
  /// not after this controller is gone (the program stops the engine first);
  /// the outcomes are shown only in the window that asked, if still open.
  void SetSendTest(SendTestAlertFunc send);
  /// The settings window whose announcements this applies; shows in it why
  /// the settings were not saved, if they were not.
  void Attach(SettingsWindow* window);

  /// The footer's proxy text: "SOCKS5 <host:port>", or empty without a proxy.
  QString ProxyText() const;

 signals:
  /// The theme in force is `value` (chosen, or read again from disk).
  void themeChanged(const std::string& value);
  /// The proxy in force changed (committed, or read again from disk).
  void proxyChanged();
  /// The alert thresholds in force changed (chosen, or read again from disk).
  void alertsChanged(const config::Alerts& alerts);

 private:
  void onThemeChosen(const std::string& value);
  void onIntervalChosen(int64_t seconds);
  void onProxyCommitted(const config::Proxy& proxy);
  void onNotifyChosen(bool on);
  void onAlertsChosen(const config::Alerts& alerts);
  /// Sends the test alert of what the window shows; the outcomes reach the
  /// window on the event thread, unless it was closed meanwhile.
  void onTestRequested(const config::Alerts& alerts);
  void persist();
  /// Emits alertsChanged when the thresholds differ from the last announced.
  void announceAlerts();
  /// Loads settings.json through reload_ and shows it in force.
  void reloadFile();
  /// Says in the settings window why the settings were not saved (empty:
  /// they were, or were reloaded); kept for a window opened later.
  void showTrouble(const QString& text);
  void logf(const std::string& line) const;

  config::Settings settings_;
  SaveFunc save_;
  ReloadSettingsFunc reload_;
  SendTestAlertFunc sendTest_;
  uint64_t testId_ = 0;  // the test whose outcomes the open window awaits
  std::function<void(const base::Error&)> showError_;
  base::LogFunc logf_;
  QPointer<SettingsWindow> window_;
  QString trouble_;           // shown in the settings window while not empty
  config::Alerts announced_;  // the thresholds alertsChanged last carried
};

}  // namespace korbo::ui
