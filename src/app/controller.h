#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/notification_gate.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "base/token.h"
#include "config/config.h"
#include "engine/engine.h"
#include "monitor/service.h"
#include "rows/provider.h"
#include "ui/silence_text.h"

class QApplication;
class QTimer;

namespace korbo::ui {
class App;
class Notifier;
}  // namespace korbo::ui

namespace korbo::history {
class Recorder;
}  // namespace korbo::history

namespace korbo::app {

/// What New may be given besides the toolkit application and the
/// configuration; the defaults are the program's.
struct Options {
  /// Polling period of the configuration watcher.
  std::chrono::nanoseconds watchInterval = std::chrono::seconds(3);
  /// The service's fetch function; empty: the real device query.
  monitor::Fetcher fetcher;
  /// Shows a desktop notification; empty: the desktop's notification service.
  std::function<void(const std::string& title, const std::string& text)> notify;
  /// Where log lines go; empty: the program log.
  base::LogFunc logf;
  /// The history database; none: $KORBO_STATE_DIR/history.sqlite3 or the
  /// per-user state directory's; empty: keep no history.
  std::optional<std::string> historyPath;
  /// Where the main window keeps its layout; empty: nowhere.
  std::string windowStatePath;
  /// engine::Options' metricsListen and metricsWebConfig (the command line).
  std::optional<std::string> metricsListen;
  std::optional<std::string> metricsWebConfig;
  /// engine::Options' delivery: back-off and time-outs of the alert channels.
  alerts::Dispatcher::Options delivery;
  /// The local time for the quiet hours, in minutes after midnight; empty:
  /// the system's clock.
  std::function<int()> minuteOfDay;
  /// The wall clock that mutes from the window start at and that the marks
  /// of maintenance windows are read against; empty: the system's.
  std::function<std::chrono::system_clock::time_point()> now;
  /// engine::Options' mutesPath: where the mutes are kept.
  std::optional<std::string> mutesPath;
};

/// What the window says of one delivery's end: "Alert "<title>" not
/// delivered to <channel>: <answer>" when it failed, empty when it went.
std::string DeliveryTroubleText(const alerts::Outcome& outcome);

// The engine's names, as the program and its tests have always used them.
using engine::Change;
using engine::DefaultHistoryPath;
using engine::DefaultStateDir;
using engine::Generation;
using engine::Origin;

/// The application controller: runs an engine::Engine (the configuration in
/// force and its order of changes, the service, the history, the watcher, the
/// metrics endpoint) under the user interface: the row provider and the
/// windows show what the engine reports, reloads that fail are notified and
/// shown in the window, alerts become desktop notifications, and the window's
/// saves go through the engine.
///
/// New, Run, PersistSettings, ReloadSettings and SaveRouters run on the Qt
/// event thread (the main thread); the engine's watcher thread calls
/// ReloadFiles and Notify. The controller's own members are set in New and
/// torn down in the destructor only.
class Controller {
 public:
  /// Builds the engine, the provider and the user interface; starts
  /// nothing. Errors: "app: toolkit application is missing" (no
  /// `toolkitApp`), "app: configuration is nil" (no `cfg`), or the user
  /// interface's error unchanged.
  static base::Result<std::unique_ptr<Controller>> New(QApplication* toolkitApp,
                                                       const config::Config* cfg,
                                                       Options opts = {});
  /// Stops the engine if Run did not, and ends its history while the window
  /// it reports to still exists.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  /// Starts the service and the watcher, shows the main window and runs the
  /// event loop; returns when the loop has ended and the service is stopped.
  /// SIGINT and SIGTERM end the loop like closing the window. Once only.
  void Run();

  /// The configuration in force (a copy).
  config::Config Config() const { return engine_->Config(); }

  /// The window's saves and reloads: engine::Engine's, with its errors.
  /// Event thread.
  [[nodiscard]] base::Error PersistSettings(const config::Settings& settings) {
    return engine_->PersistSettings(settings);
  }
  base::Result<config::Settings> ReloadSettings() { return engine_->ReloadSettings(); }
  [[nodiscard]] base::Error SaveRouters(const std::vector<config::Router>& base,
                                        const std::vector<config::Router>& next) {
    return engine_->SaveRouters(base, next);
  }

  // Internal steps, public for tests.
  void SetCancel(base::CancelFunc fn) { engine_->SetCancel(std::move(fn)); }
  base::CancelFunc TakeCancel() { return engine_->TakeCancel(); }
  /// Cancels the run (once) and stops the service; safe to call again.
  void Shutdown() { engine_->Shutdown(); }
  /// Runs the configuration watcher on the calling thread until `token` ends.
  void WatchConfig(const base::Token& token) { engine_->WatchConfig(token); }
  /// Reads both files under a new generation and applies them (Origin::kRead),
  /// or reports why they do not load: a notification and the window's
  /// banner. Any thread.
  void ReloadFiles() { engine_->ReloadFiles(); }
  /// A generation later than every one given before. Any thread.
  Generation NextGeneration() { return engine_->NextGeneration(); }
  /// Puts what `change` brings in force (engine::Engine::Apply); for reads
  /// the window shows it too. Any thread.
  void Apply(const Change& change) { engine_->Apply(change); }
  void Notify(const std::string& title, const std::string& text);
  /// A round's alert for the desktop: held back during the quiet hours in
  /// force, and preceded by the summary of those held once they are over.
  /// Any thread.
  void NotifyAlert(const std::string& title, const std::string& text);
  /// Notifies the summary of the alerts held, once the quiet hours are over
  /// (Run asks every half minute). Any thread.
  void NotifyHeld();

  /// Mutes the alerts of the routers `keys` (config::Router::Key) for
  /// `duration` from now (MuteEnd), or ends their mutes. The mutes hold for
  /// this run regardless; error: they could not be kept for the next start
  /// ("The mute holds until Korbo quits, but could not be kept: mutes:
  /// <reason>"), for the first router that failed. Event thread.
  [[nodiscard]] base::Error Mute(const std::vector<std::string>& keys, ui::MuteFor duration);
  [[nodiscard]] base::Error Unmute(const std::vector<std::string>& keys);

  ui::App* ui() const { return ui_.get(); }
  engine::Engine* engine() const { return engine_.get(); }
  monitor::Service* service() const { return engine_->service(); }
  rows::Provider* rows() const { return provider_.get(); }
  history::Recorder* history() const { return engine_->history(); }

 private:
  Controller(QApplication* toolkitApp, Options opts);
  void startHistory();
  /// Tells the user that the files do not load: a notification and the
  /// window's banner.
  void reportReloadError(const base::Error& err);
  /// Shows a failed delivery in the window until the same channel takes
  /// one again. Event thread.
  void showDelivery(const alerts::Outcome& outcome);
  /// Gives the rows the marks of the mutes and maintenance windows in force,
  /// and looks again when the next of them may end or begin. Event thread.
  void refreshSilences();
  std::chrono::system_clock::time_point now() const;

  QApplication* const toolkitApp_;
  Options opts_;
  // Declared before the engine so that the service, whose subscriber calls
  // into the provider, goes first.
  std::unique_ptr<rows::Provider> provider_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<ui::App> ui_;
  std::unique_ptr<ui::Notifier> notifier_;  // when opts_.notify is empty
  // Channel → its last failure, as the window shows it; event thread.
  std::map<std::string, std::string> failedChannels_;
  std::unique_ptr<NotificationGate> gate_;
  // Fires when the marks of mutes and maintenance may change next; event thread.
  std::unique_ptr<QTimer> silenceTimer_;
};

}  // namespace korbo::app
