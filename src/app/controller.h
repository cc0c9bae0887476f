#pragma once

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rows/provider.h"
#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"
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

/// The order in which reads of the files and saves from the window are put
/// in force; see Controller.
using Generation = uint64_t;

/// Where a change of the configuration comes from. It decides how the change
/// meets settings the window keeps in force over a file Korbo would not
/// overwrite.
enum class Origin {
  kRead,         ///< the files as read: the watcher, the routers' Reload
  kReload,       ///< settings.json as read by the settings window's Reload
  kSaved,        ///< a window change written to its file
  kNotSaved,     ///< a window change the file's guard refused: kept in force
  kWriteFailed,  ///< a window change whose write failed; the file is as it was
};

/// One change of the configuration in force; an absent part is left as it is.
struct Change {
  Generation generation = 0;
  Origin origin = Origin::kRead;
  std::optional<std::vector<config::Router>> routers;
  std::optional<config::Settings> settings;
};

/// The application controller: wires the configuration to the monitoring
/// service, the row provider and the user interface, applies reloaded
/// configurations, reports reloads that fail and saves settings.
///
/// One path for the configuration: everything the service uses (the router
/// list, the interval, the dial function of the proxy, the connect time-out),
/// and the history's alert thresholds, reach them through Apply, one change
/// at a time, in this order:
///  - Every change carries a generation from NextGeneration(). A read of the
///    files takes it before the read begins; a save from the window takes it
///    once its write (or the guard's refusal) is done.
///  - Each part, the settings and the routers, keeps the generation that last
///    set it and ignores a change carrying an older one. A read that began
///    before a save had written may hold the file's older content: it is
///    dropped. A read that began after sees the save, or a newer hand edit.
///  - Settings changed in the window that could not be written (the file was
///    changed outside Korbo, or cannot be read) stay in force: reads leave
///    the settings alone until a save or ReloadSettings succeeds.
/// The watcher loads at a moment the controller cannot know, so on every
/// change it reports the controller reads the files again under a generation
/// of its own (ReloadFiles).
///
/// New, Run, PersistSettings, ReloadSettings and SaveRouters run on the Qt
/// event thread (the main thread); the watcher thread started by Run calls
/// ReloadFiles and Notify. cfg_ and the generations are guarded by mu_,
/// cancel_ by cancelMu_; neither lock is held while another component is
/// called. applyMu_ is held through one Apply, so the service gets the
/// changes in the order they were taken; nothing Apply calls takes it.
class Controller {
 public:
  /// Builds the service, the provider and the user interface; starts
  /// nothing. Errors: "app: toolkit application is missing" (no
  /// `toolkitApp`), "app: configuration is nil" (no `cfg`), or the user
  /// interface's error unchanged.
  static base::Result<std::unique_ptr<Controller>> New(QApplication* toolkitApp,
                                                       const config::Config* cfg,
                                                       Options opts = {});
  /// Ends the watcher thread and stops the service if Run did not.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  /// Starts the service and the watcher, shows the main window and runs the
  /// event loop; returns when the loop has ended and the service is stopped.
  /// SIGINT and SIGTERM end the loop like closing the window. Once only.
  void Run();

  /// The configuration in force (a copy).
  config::Config Config() const;

  /// Normalises `settings`, puts them in force and writes settings.json when
  /// the file still holds the settings last loaded from or written to it
  /// (config::ReplaceSettings). Errors: ReplaceSettings' "settings.json was
  /// changed outside Korbo" and "settings.json cannot be read: <reason>"
  /// unchanged (the file is left alone; the settings stay in force over it
  /// until a save or ReloadSettings succeeds), or "app: save settings:
  /// <cause>" when the write failed (the settings stay in force). Event thread.
  [[nodiscard]] base::Error PersistSettings(const config::Settings& settings);
  /// Reads settings.json and puts it in force, over settings kept by a save
  /// that was refused; gives the settings read. Error: config::LoadSettings'
  /// (nothing changes). Event thread.
  base::Result<config::Settings> ReloadSettings();
  /// Writes routers.json from the window over `base`, the list the edit
  /// began from, and puts it in force (config::ReplaceRouters' errors).
  /// Event thread.
  [[nodiscard]] base::Error SaveRouters(const std::vector<config::Router>& base,
                                        const std::vector<config::Router>& next);

  // Internal steps, public for tests.
  void SetCancel(base::CancelFunc fn);
  base::CancelFunc TakeCancel();
  /// Cancels the run (once) and stops the service; safe to call again.
  void Shutdown();
  /// Runs the configuration watcher on the calling thread until `token` ends.
  void WatchConfig(const base::Token& token);
  /// Reads both files under a new generation and applies them (Origin::kRead),
  /// or reports why they do not load: a notification and the window's
  /// banner. Any thread.
  void ReloadFiles();
  /// A generation later than every one given before. Any thread.
  Generation NextGeneration();
  /// Puts what `change` brings in force by the rules above: the service,
  /// the provider, and for reads the window. Any thread.
  void Apply(const Change& change);
  void Notify(const std::string& title, const std::string& text);
  /// A round's status and health alerts, unless the settings turn them off.
  /// Any thread.
  void Alert(const std::vector<std::pair<std::string, std::string>>& alerts);

  ui::App* ui() const { return ui_.get(); }
  monitor::Service* service() const { return service_.get(); }
  rows::Provider* rows() const { return provider_.get(); }
  history::Recorder* history() const { return recorder_.get(); }

 private:
  Controller(QApplication* toolkitApp, const config::Config& cfg, Options opts);
  std::string historyPath() const;
  void startHistory();
  void logProxy(const config::Proxy& proxySettings);
  /// Tells the user that the files do not load: a notification and the
  /// window's banner.
  void reportReloadError(const base::Error& err);

  QApplication* const toolkitApp_;
  Options opts_;
  // Declared before the service so that the service, whose subscriber calls
  // into the provider, goes first.
  std::unique_ptr<rows::Provider> provider_;
  std::unique_ptr<monitor::Service> service_;
  std::unique_ptr<ui::App> ui_;
  std::unique_ptr<ui::Notifier> notifier_;  // when opts_.notify is empty
  std::unique_ptr<history::Recorder> recorder_;
  std::function<void()> unsubscribeHistory_;

  base::Mutex applyMu_;  // held through one Apply
  mutable base::SharedMutex mu_ ACQUIRED_AFTER(applyMu_);
  config::Config cfg_ GUARDED_BY(mu_);
  // As last read from or written to the file.
  config::Settings settingsOnDisk_ GUARDED_BY(mu_);
  // cfg_.Settings are the window's, over the file.
  bool settingsKept_ GUARDED_BY(mu_) = false;
  Generation lastGeneration_ GUARDED_BY(mu_) = 0;      // the last one given
  Generation settingsGeneration_ GUARDED_BY(mu_) = 0;  // of the change that set cfg_.Settings
  Generation routersGeneration_ GUARDED_BY(mu_) = 0;   // of the change that set cfg_.Routers

  base::Mutex cancelMu_;
  base::CancelFunc cancel_ GUARDED_BY(cancelMu_);

  std::thread watcher_;
};

}  // namespace korbo::app
