#pragma once
// The part of Korbo that runs without a window: the configuration in force,
// the monitoring service, the history, the configuration watcher and the
// metrics endpoint. The desktop program and `korbo --headless` both run one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/dispatcher.h"
#include "alerts/silences.h"
#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/token.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "monitor/service.h"

namespace korbo::history {
class Recorder;
}  // namespace korbo::history

namespace korbo::engine {

/// The directory of what the program keeps for itself between runs (the
/// history, the window's layout): $KORBO_STATE_DIR when that is set, else the
/// per-user state directory's "korbo". Errors: history::DefaultPath's.
base::Result<std::string> DefaultStateDir();
/// The history database when none is given: DefaultStateDir()'s
/// history.sqlite3.
base::Result<std::string> DefaultHistoryPath();

/// The order in which reads of the files and saves from the window are put
/// in force; see Engine.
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

/// How the engine tells its user what happened. An empty hook is skipped.
struct Hooks {
  /// The files do not load (the watcher's read or ReloadFiles); the
  /// configuration in force stays. Watcher thread or ReloadFiles' caller.
  std::function<void(const base::Error& err)> ReloadFailed;
  /// A read of the files (Origin::kRead) has been applied. Called inside
  /// Apply, on its caller's thread; must not call Apply.
  std::function<void()> ReadApplied;
  /// The router list in force was replaced; the service has the new list.
  /// Called inside Apply, in the order of the changes; must not call Apply.
  std::function<void()> RoutersReplaced;
  /// One status or health alert of a round, for the desktop, unless the
  /// settings turn desktop notifications off (notify_on_status_change; the
  /// webhooks and e-mail get it regardless). Recorder thread.
  std::function<void(const std::string& title, const std::string& text)> Alert;
  /// History stopped being kept, and why (history::RecorderOptions::OnTrouble:
  /// once, then with no error when it works again). Recorder thread.
  std::function<void(const base::Error& err)> HistoryTrouble;
  /// A router (by config::Router::Key) began or stopped flapping
  /// (history::RecorderOptions::OnFlapping). Recorder thread.
  std::function<void(const std::string& key, bool flapping)> Flapping;
  /// How one delivery to a webhook or by e-mail ended (already logged when
  /// it failed). Alerts worker thread; must not block for long.
  std::function<void(const alerts::Outcome& outcome)> Delivered;
  /// A mute was set or ended (Mute, Unmute). Their caller's thread.
  std::function<void()> MutesChanged;
};

/// What New may be given besides the configuration; the defaults are the
/// program's.
struct Options {
  /// Polling period of the configuration watcher.
  std::chrono::nanoseconds watchInterval = std::chrono::seconds(3);
  /// The service's fetch function; empty: the real device query.
  monitor::Fetcher fetcher;
  /// Where log lines go; empty: the program log.
  base::LogFunc logf;
  /// The history database; none: DefaultHistoryPath(); empty: keep no
  /// history.
  std::optional<std::string> historyPath;
  /// Where the metrics endpoint listens and its web configuration file, over
  /// settings.json's metrics_listen and metrics_web_config (the command
  /// line); none: the settings' in force.
  std::optional<std::string> metricsListen;
  std::optional<std::string> metricsWebConfig;
  /// The alert delivery's back-off and time-outs (its Log and OnOutcome are
  /// the engine's: logf and Hooks::Delivered).
  alerts::Dispatcher::Options delivery;
  /// The file the mutes are kept in; none: DefaultStateDir()'s mutes.json
  /// (when that is not known: logged as "mutes: <reason>", and kept in
  /// memory); empty: kept in memory only.
  std::optional<std::string> mutesPath;
  Hooks hooks;
};

/// Runs the monitoring of the configured routers without a window: keeps
/// the configuration in force, gives it to the service and the history,
/// reloads the files when they change, serves the metrics endpoint where
/// the settings (or Options) say, and delivers the round's alerts to the
/// webhooks and e-mail of the settings in force (alerts::Dispatcher), off
/// the threads that check.
///
/// One path for the configuration: everything the service uses (the router
/// list, the interval, the dial function of the proxy, the connect time-out),
/// the history's alert thresholds, the alert channels and the metrics
/// endpoint's address reach
/// them through Apply, one change at a time, in this order:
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
/// The watcher loads at a moment the engine cannot know, so on every change
/// it reports the engine reads the files again under a generation of its own
/// (ReloadFiles).
///
/// Any thread may call every operation unless it says otherwise. cfg_ and
/// the generations are guarded by mu_, cancel_ by cancelMu_; neither lock is
/// held while another component is called. applyMu_ is held through one
/// Apply, so the service gets the changes in the order they were taken;
/// nothing Apply calls takes it. metricsMu_ is held through one start or stop
/// of the endpoint; the endpoint's requests never take it.
class Engine {
 public:
  /// Builds the service and the alert delivery (its worker waits, idle,
  /// with the channels of `cfg`); starts no check. Error: "engine:
  /// configuration is nil" (no `cfg`).
  static base::Result<std::unique_ptr<Engine>> New(const config::Config* cfg, Options opts);
  /// Stops the endpoint, the watcher, the service, the alert delivery and
  /// the history.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Opens the history (the database of Options::historyPath) and has it
  /// observe the service. Once, before Start. Returns the error of locating
  /// the default database, already logged as "history: <reason>"; history is
  /// then confirmed and alerted but kept nowhere.
  base::Error StartHistory();
  /// Ends the history: it observes no more, writes what it holds and ends
  /// its thread. Safe without StartHistory, and twice.
  void StopHistory();

  /// Starts the service, the configuration watcher and, when an address is
  /// set, the metrics endpoint. Once. Returns the endpoint's error, already
  /// logged as "korbo: metrics: <reason>"; the rest runs regardless, and a
  /// later change of the address tries again.
  base::Error Start();
  /// Cancels the run (once), stops the metrics endpoint, the service and the
  /// alert delivery (what has not gone yet is dropped; no outcome comes
  /// after); safe to call again. Does not wait for the watcher thread (Stop
  /// does).
  void Shutdown();
  /// Shutdown, then waits for the watcher thread to end. Not on the watcher
  /// thread.
  void Stop();

  /// The configuration in force (a copy).
  config::Config Config() const;

  /// Normalises `settings`, puts them in force and writes settings.json when
  /// the file still holds the settings last loaded from or written to it
  /// (config::ReplaceSettings). Errors: ReplaceSettings' "settings.json was
  /// changed outside Korbo" and "settings.json cannot be read: <reason>"
  /// unchanged (the file is left alone; the settings stay in force over it
  /// until a save or ReloadSettings succeeds), or "engine: save settings:
  /// <cause>" when the write failed (the settings stay in force).
  [[nodiscard]] base::Error PersistSettings(const config::Settings& settings);
  /// Reads settings.json and puts it in force, over settings kept by a save
  /// that was refused; gives the settings in force. Error:
  /// config::LoadSettings' (nothing changes).
  base::Result<config::Settings> ReloadSettings();
  /// Writes routers.json over `base`, the list the edit began from, and puts
  /// it in force (config::ReplaceRouters' errors).
  [[nodiscard]] base::Error SaveRouters(const std::vector<config::Router>& base,
                                        const std::vector<config::Router>& next);
  /// Reads both files under a new generation and applies them
  /// (Origin::kRead); gives what was read, or the load's error (nothing
  /// changes, nothing is reported).
  base::Result<config::Config> ReadFiles();
  /// ReadFiles, reporting a failure through Hooks::ReloadFailed.
  void ReloadFiles();

  /// What a scrape of the metrics shows now: the service's statuses and
  /// last round, and whether the last read of the files loaded.
  metrics::Figures Figures() const;
  /// Brings `f` up to date, copying only the statuses that changed since.
  void UpdateFigures(metrics::Figures& f) const;
  /// The address the metrics endpoint listens on ("127.0.0.1:40123"); empty
  /// when none listens.
  std::string MetricsAddress() const;

  // Internal steps, public for tests.
  void SetCancel(base::CancelFunc fn);
  base::CancelFunc TakeCancel();
  /// Runs the configuration watcher on the calling thread until `token` ends.
  void WatchConfig(const base::Token& token);
  /// A generation later than every one given before.
  Generation NextGeneration();
  /// Puts what `change` brings in force by the rules above: the service, the
  /// history's thresholds, the metrics endpoint, and the hooks.
  void Apply(const Change& change);
  /// A round's status and health alerts: queued for the webhooks and e-mail
  /// set, and given to Hooks::Alert unless the settings turn desktop
  /// notifications off. Returns at once.
  void Alert(const std::vector<alerts::Alert>& raised);

  /// Mutes the alerts of the routers `keys` (config::Router::Key) until
  /// `until` (none: until unmuted) and keeps the mutes across restarts, in
  /// one write however many they are; the routers are checked and recorded
  /// as usual. Error: alerts::Silences::Mute's (the mutes hold for this run).
  base::Error Mute(const std::vector<std::string>& keys,
                   std::optional<alerts::WallClock::time_point> until);
  /// Ends the mutes of `keys`.
  base::Error Unmute(const std::vector<std::string>& keys);
  /// The mute of `key` in force now, if any.
  std::optional<alerts::Mute> MuteOf(const std::string& key) const;
  /// What holds `key`'s alerts back now, and until when
  /// (alerts::Silences::SilenceOf): the alerts and the window's marks go by it.
  alerts::Silence SilenceOf(const std::string& key) const;

  /// Tries every channel of `alerts` once with a test alert
  /// (alerts::Dispatcher::SendTest); `done` gets one outcome per channel on
  /// the delivery's thread. Returns at once.
  void SendTest(const config::Alerts& alerts,
                std::function<void(std::vector<alerts::Outcome>)> done);

  monitor::Service* service() const { return service_.get(); }
  history::Recorder* history() const { return recorder_.get(); }

 private:
  struct MetricsPlace {
    std::string listen;
    std::string webConfig;
    friend bool operator==(const MetricsPlace&, const MetricsPlace&) = default;
  };

  Engine(const config::Config& cfg, Options opts);
  base::Result<std::string> historyPath() const;
  /// The mutes file of Options::mutesPath; empty (logged) when the state
  /// directory is not known.
  std::string mutesPath() const;
  void logProxy(const config::Proxy& proxySettings);
  void reportReloadError(const base::Error& err);
  MetricsPlace metricsPlace(const config::Settings& s) const;
  /// Brings the endpoint to the address in force: stops the one listening
  /// elsewhere, starts the new one. Gives the start's error, logged.
  base::Error syncMetrics();

  Options opts_;
  std::unique_ptr<monitor::Service> service_;
  std::unique_ptr<history::Recorder> recorder_;
  // Made in New, stopped by Shutdown; its calls never wait for a receiver.
  std::unique_ptr<alerts::Dispatcher> dispatcher_;
  // Made in New; told the router list by Apply.
  std::unique_ptr<alerts::Silences> silences_;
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

  // Whether the last read of both files loaded (the metrics' figure).
  std::atomic<bool> configReloadOk_{true};

  mutable base::Mutex metricsMu_ ACQUIRED_AFTER(applyMu_);  // held through one start or stop
  bool metricsOn_ GUARDED_BY(metricsMu_) = false;           // between Start and Shutdown
  MetricsPlace metricsAt_ GUARDED_BY(metricsMu_);           // what the endpoint was asked for
  std::unique_ptr<metrics::Endpoint> endpoint_ GUARDED_BY(metricsMu_);

  std::thread watcher_;
};

}  // namespace korbo::engine
