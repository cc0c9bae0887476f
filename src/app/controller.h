#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "rows/provider.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "base/token.h"
#include "config/config.h"
#include "monitor/service.h"

class QApplication;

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
};

/// The directory of what the program keeps for itself between runs (the
/// history, the window's layout): $KORBO_STATE_DIR when that is set, else the
/// per-user state directory's "korbo". Errors: history::DefaultPath's.
base::Result<std::string> DefaultStateDir();
/// The history database when none is given: DefaultStateDir()'s
/// history.sqlite3.
base::Result<std::string> DefaultHistoryPath();

/// The application controller: wires the configuration to the monitoring
/// service, the row provider and the user interface, applies reloaded
/// configurations, reports reloads that fail and saves settings.
///
/// New, Run, persistSettings and useProxy run on the Qt event thread (the
/// main thread); the watcher thread started by Run calls applyConfig and
/// notify. cfg_ is guarded by mu_, cancel_ by cancelMu_; neither lock is held
/// while another component is called.
class App {
 public:
  /// Builds the service, the provider and the user interface; starts
  /// nothing. Errors: "app: toolkit application is nil",
  /// "app: configuration is nil", or the user interface's error unchanged.
  static base::Result<std::unique_ptr<App>> New(QApplication* toolkitApp,
                                                const config::Config* cfg, Options opts = {});
  /// Ends the watcher thread and stops the service if Run did not.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Starts the service and the watcher, shows the main window and runs the
  /// event loop; returns when the loop has ended and the service is stopped.
  /// SIGINT and SIGTERM end the loop like closing the window. Once only.
  void Run();

  /// The configuration in force (a copy).
  config::Config Config() const;

  /// Normalises and puts `settings` in force, switches the dial function when
  /// the proxy changed and writes settings.json. Error:
  /// "app: save settings: <cause>" (the settings stay in force). Event thread.
  [[nodiscard]] base::Error persistSettings(const config::Settings& settings);

  // Internal steps, public for tests.
  void setCancel(base::CancelFunc fn);
  base::CancelFunc takeCancel();
  /// Cancels the run (once) and stops the service; safe to call again.
  void shutdown();
  /// Runs the configuration watcher on the calling thread until `token` ends.
  void watchConfig(const base::Token& token);
  /// Puts a reloaded configuration in force everywhere. Watcher thread.
  void applyConfig(config::Config loaded);
  void useProxy(const config::Proxy& proxySettings);
  /// Writes routers.json from the window over `base`, the list the edit
  /// began from, and puts it in force (config::ReplaceRouters' errors).
  [[nodiscard]] base::Error saveRouters(const std::vector<config::Router>& base,
                                        const std::vector<config::Router>& next);
  void notify(const std::string& title, const std::string& text);
  /// A round's status alerts, unless the settings turn them off. Any thread.
  void alert(const std::vector<std::pair<std::string, std::string>>& alerts);

  ui::App* ui() const { return ui_.get(); }
  monitor::Service* service() const { return service_.get(); }
  rows::provider* rows() const { return provider_.get(); }
  history::Recorder* history() const { return recorder_.get(); }

 private:
  App(QApplication* toolkitApp, const config::Config& cfg, Options opts);
  std::string historyPath() const;
  void startHistory();

  QApplication* const toolkitApp_;
  Options opts_;
  // Declared before the service so that the service, whose subscriber calls
  // into the provider, goes first.
  std::unique_ptr<rows::provider> provider_;
  std::unique_ptr<monitor::Service> service_;
  std::unique_ptr<ui::App> ui_;
  std::unique_ptr<ui::Notifier> notifier_;  // when opts_.notify is empty
  std::unique_ptr<history::Recorder> recorder_;
  std::function<void()> unsubscribeHistory_;

  mutable std::shared_mutex mu_;
  config::Config cfg_;  // guarded by mu_

  std::mutex cancelMu_;
  base::CancelFunc cancel_;  // guarded by cancelMu_

  std::thread watcher_;
};

}  // namespace korbo::app
