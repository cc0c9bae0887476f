/*
 * Holds one configuration in force and carries each change of it to the parts that run on it: the
 * checks, the history, the alerts, the mutes and the metrics endpoint. Reads of the files and
 * saves meet in Apply, which decides under a lock what to accept and then passes on just the
 * differences. Alerts flow the other way: the recorder observes the service's changes and calls
 * Alert, which feeds the desktop hook and the dispatcher. New builds the service, dispatcher and
 * mutes; StartHistory and then Start set things going, and teardown follows a fixed order because
 * callbacks hold plain pointers to these parts.
 */
#include "engine/engine.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "config/watcher.h"
#include "history/recorder.h"
#include "history/store.h"
#include "proxy/proxy.h"
#include "version/version.h"

namespace korbo::engine {

// A variable that is set but empty counts as unset. Otherwise the directory is what holds the
// default history file: /s/korbo/history.sqlite3 would give /s/korbo.
base::Result<std::string> DefaultStateDir() {
  if (const char* dir = std::getenv("KORBO_STATE_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir);
  }
  auto history = history::DefaultPath();
  if (history.err) return history.err;
  return std::filesystem::path(history.value).parent_path().string();
}

base::Result<std::string> DefaultHistoryPath() {
  auto dir = DefaultStateDir();
  if (dir.err) return dir.err;
  return (std::filesystem::path(dir.value) / "history.sqlite3").string();
}

// Both copies of the settings begin normalised and equal. Apply normalises what it is given before
// it compares, so an unchanged file read later shows no difference.
Engine::Engine(const config::Config& cfg, Options opts)
    : opts_(std::move(opts)), cfg_(cfg), settingsOnDisk_(cfg.Settings.Normalize()) {
  cfg_.Settings = settingsOnDisk_;
}

base::Result<std::unique_ptr<Engine>> Engine::New(const config::Config* cfg, Options opts) {
  if (cfg == nullptr) return base::Errorf("engine: configuration is nil");
  if (!opts.logf) opts.logf = base::ProgramLog();
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Engine> e(new Engine(*cfg, std::move(opts)));
  e->service_ = monitor::Service::New(cfg->Routers, cfg->Settings.RefreshInterval(),
                                      cfg->Settings.ConnectTimeout(), e->opts_.fetcher,
                                      proxy::Dialer(cfg->Settings.Proxy), e->opts_.logf);
  // A copy, whose log and outcome callbacks are replaced whatever the caller had put there; the
  // remaining delivery options pass through.
  alerts::Dispatcher::Options delivery = e->opts_.delivery;
  delivery.Log = e->opts_.logf;
  delivery.OnOutcome = e->opts_.hooks.Delivered;
  e->dispatcher_ = std::make_unique<alerts::Dispatcher>(std::move(delivery));
  e->dispatcher_->SetChannels(e->Config().Settings.Alerts);
  alerts::Silences::Options silences;
  silences.Path = e->mutesPath();
  silences.Log = e->opts_.logf;
  e->silences_ = std::make_unique<alerts::Silences>(std::move(silences));
  e->silences_->SetRouters(cfg->Routers);
  return e;
}

// The order matters. Stop joins the watcher first, since its reloads run Apply on the service,
// recorder and dispatcher. The history ends next, while the dispatcher and the mutes that its
// callbacks use still exist; left to member order, silences_ and dispatcher_ would be destroyed
// before recorder_.
Engine::~Engine() {
  Stop();
  StopHistory();
  service_.reset();
  dispatcher_.reset();
}

// An option given as an empty string is returned as it is, without an error; just an absent one
// leads to the default path.
base::Result<std::string> Engine::historyPath() const {
  if (opts_.historyPath) return *opts_.historyPath;
  auto path = DefaultHistoryPath();
  if (path.err) opts_.logf(fmt::format("history: {}", path.err.Text()));
  return path;
}

std::string Engine::mutesPath() const {
  if (opts_.mutesPath) return *opts_.mutesPath;
  auto dir = DefaultStateDir();
  if (dir.err) {
    opts_.logf(fmt::format("mutes: {}; mutes are kept until Korbo stops", dir.err.Text()));
    return {};
  }
  return (std::filesystem::path(dir.value) / alerts::kMutesFile).string();
}

// The recorder is built and subscribed even when the path could not be found; it then gets an
// empty path, and the error is returned at the end.
base::Error Engine::StartHistory() {
  auto path = historyPath();
  history::RecorderOptions ro;
  ro.Path = path.err ? std::string() : path.value;
  ro.Logf = opts_.logf;
  ro.Thresholds = Config().Settings.Alerts;
  ro.OnAlerts = [this](std::vector<history::Alert> raised) {
    // One reading of the clock for the whole batch, so alerts raised together carry the same time.
    const auto now = std::chrono::system_clock::now();
    std::vector<alerts::Alert> out;
    out.reserve(raised.size());
    for (auto& a : raised) {
      out.push_back({.Title = std::move(a.Title),
                     .Text = std::move(a.Text),
                     .Routers = std::move(a.Routers),
                     .Kind = std::move(a.Kind),
                     .Time = now});
    }
    Alert(out);
  };
  ro.OnTrouble = [this](const base::Error& err) {
    if (opts_.hooks.HistoryTrouble) opts_.hooks.HistoryTrouble(err);
  };
  ro.OnFlapping = opts_.hooks.Flapping;
  // Asked through silences_ at each call, so a mute set while running counts without telling the
  // recorder.
  ro.Silenced = [this](const std::string& key) { return silences_->Silenced(key); };
  recorder_ = std::make_unique<history::Recorder>(std::move(ro));
  // The subscription holds a bare pointer to the recorder, so it has to be ended before the
  // recorder is destroyed.
  unsubscribeHistory_ = service_->SubscribeChanges(
      [rec = recorder_.get()](const monitor::Changes& c) { rec->Observe(c); });
  return path.err;
}

void Engine::StopHistory() {
  // The member is emptied before the call, so a second StopHistory finds nothing to unsubscribe.
  if (unsubscribeHistory_) std::exchange(unsubscribeHistory_, nullptr)();
  recorder_.reset();
}

base::Error Engine::Start() {
  auto [token, cancel] = base::WithCancel(base::Token::Background());
  // Stored before the service and the watcher start, so a Shutdown from then on can cancel both.
  SetCancel(cancel);
  service_->Start(token);
  // The thread keeps its own copy of the token, because the local one ends with this method.
  watcher_ = std::thread([this, token = token] { WatchConfig(token); });
  {
    base::MutexLock lock(metricsMu_);
    // Has to come before syncMetrics, which returns at once while this is false.
    metricsOn_ = true;
  }
  return syncMetrics();
}

void Engine::Shutdown() {
  if (auto cancel = TakeCancel()) cancel();
  {
    // Before the service: a scrape under way still reads it.
    base::MutexLock lock(metricsMu_);
    // The watcher may still be inside Apply at this point. With the flag down, its syncMetrics
    // cannot open a new endpoint after this one is closed.
    metricsOn_ = false;
    metricsAt_ = {};
    endpoint_.reset();
  }
  if (service_) service_->Stop();
  // Before the history ends: the alerts it still raises are not sent, and
  // a receiver that hangs does not hold the exit up.
  if (dispatcher_) dispatcher_->Stop();
}

void Engine::Stop() {
  Shutdown();
  if (watcher_.joinable()) watcher_.join();
}

config::Config Engine::Config() const {
  base::ReaderMutexLock lock(mu_);
  return cfg_;
}

void Engine::SetCancel(base::CancelFunc fn) {
  base::MutexLock lock(cancelMu_);
  cancel_ = std::move(fn);
}

// Takes the function out under the lock, so of several callers just one gets it, and it is called
// after the lock is released.
base::CancelFunc Engine::TakeCancel() {
  base::MutexLock lock(cancelMu_);
  return std::exchange(cancel_, nullptr);
}

void Engine::WatchConfig(const base::Token& token) {
  // Reading the directory once is enough: Apply replaces the settings and routers of cfg_ and
  // leaves Dir alone.
  std::string dir = Config().Dir;
  config::Watcher watcher = config::NewWatcher(dir, opts_.watchInterval);
  watcher.Watch(token, [this](std::optional<config::Config>, base::Error err) {
    if (err) {
      reportReloadError(err);
      return;
    }
    // What the watcher read may predate a save from the window: read again
    // under a generation, so that Apply can order it against the saves.
    ReloadFiles();
  });
}

void Engine::reportReloadError(const base::Error& err) {
  configReloadOk_.store(false);
  if (opts_.hooks.ReloadFailed) opts_.hooks.ReloadFailed(err);
}

// The result is what the files held, which need not be what is in force: Apply may drop it as too
// old, or leave the settings alone. The reload flag is raised as soon as the load succeeds,
// whatever Apply then decides.
base::Result<config::Config> Engine::ReadFiles() {
  Generation generation = NextGeneration();
  auto loaded = config::LoadFrom(Config().Dir);
  if (loaded.err) return loaded.err;
  configReloadOk_.store(true);
  Apply({.generation = generation,
         .origin = Origin::kRead,
         .routers = loaded.value.Routers,
         .settings = loaded.value.Settings});
  return loaded;
}

void Engine::ReloadFiles() {
  auto read = ReadFiles();
  if (read.err) reportReloadError(read.err);
}

Generation Engine::NextGeneration() {
  // The first number given is 1, above the 0 both parts start from, so the first change is
  // accepted.
  base::WriterMutexLock lock(mu_);
  return ++lastGeneration_;
}

// Works in two stages. Under mu_ it merges the change into cfg_ and copies the state before and
// after; with mu_ released and applyMu_ still held, it compares the copies and calls the other
// components. Those calls can therefore use Config(), while a second Apply waits its turn.
void Engine::Apply(const Change& change) {
  base::MutexLock serial(applyMu_);
  config::Config before;
  config::Config after;
  {
    base::WriterMutexLock lock(mu_);
    before = cfg_;
    // Say a read takes generation 5 and a save ends with 6 before the read is applied. The save
    // sets settingsGeneration_ to 6, and the read then fails 5 > 6 and its settings are ignored.
    // Its routers are judged separately against routersGeneration_ and may still be taken.
    if (change.settings && change.generation > settingsGeneration_) {
      const config::Settings s = change.settings->Normalize();
      bool take = true;
      switch (change.origin) {
        // When the read is refused here, settingsOnDisk_ and settingsGeneration_ stay put as well,
        // so the next save is still compared with the content known before the outside edit.
        case Origin::kRead:
          // The window's settings kept over the file stay until a save or
          // Reload: a read must not take them away behind the user's back.
          take = !settingsKept_;
          if (take) settingsOnDisk_ = s;
          break;
        case Origin::kReload:
        case Origin::kSaved:
          settingsOnDisk_ = s;
          settingsKept_ = false;
          break;
        // settingsOnDisk_ is left alone because the file was not written; the settings still go in
        // force below.
        case Origin::kNotSaved:
          settingsKept_ = true;
          break;
        // The file is unchanged, so settingsOnDisk_ stays, and settingsKept_ keeps the value it
        // had.
        case Origin::kWriteFailed:
          break;
      }
      if (take) {
        cfg_.Settings = s;
        settingsGeneration_ = change.generation;
      }
    }
    if (change.routers && change.generation > routersGeneration_) {
      cfg_.Routers = *change.routers;
      routersGeneration_ = change.generation;
    }
    after = cfg_;
  }

  // Only what changed reaches the service: a reload of what the window has
  // just saved changes nothing and starts no round.
  const config::Settings& was = before.Settings;
  const config::Settings& now = after.Settings;
  const bool routers = before.Routers != after.Routers;
  const bool dial = was.Proxy != now.Proxy;
  const bool timeout = was.ConnectTimeout() != now.ConnectTimeout();
  // The mutes learn the new list before the service can start a round with it.
  if (routers) {
    silences_->SetRouters(after.Routers);
    service_->SetRouters(after.Routers);
  }
  if (was.RefreshInterval() != now.RefreshInterval()) service_->SetInterval(now.RefreshInterval());
  if (timeout) service_->SetTimeout(now.ConnectTimeout());
  if (dial) {
    service_->SetDial(proxy::Dialer(now.Proxy));
    logProxy(now.Proxy);
  }
  // The health alerts' thresholds travel with the settings too, and measure
  // the next checks.
  if (was.Alerts != now.Alerts && recorder_) recorder_->SetThresholds(now.Alerts);
  // Compared apart from the thresholds, so an edit of a threshold alone does not set the channels
  // again.
  if (was.Alerts.Webhooks != now.Alerts.Webhooks || was.Alerts.Email != now.Alerts.Email) {
    dispatcher_->SetChannels(now.Alerts);
  }
  // New routers or a new way to reach them: check at once.
  if (routers || dial || timeout) service_->Refresh();
  if (routers && opts_.hooks.RoutersReplaced) opts_.hooks.RoutersReplaced();
  // The places are compared after Options have overridden the settings, so editing an overridden
  // address does nothing. The error is dropped here because syncMetrics has logged it.
  if (metricsPlace(was) != metricsPlace(now)) (void)syncMetrics();

  // Called for a read even when it was too old or changed nothing.
  if (change.origin == Origin::kRead && opts_.hooks.ReadApplied) opts_.hooks.ReadApplied();
}

base::Error Engine::SaveRouters(const std::vector<config::Router>& base,
                                const std::vector<config::Router>& next) {
  // On an error nothing is applied and no generation is used up.
  if (auto err = config::ReplaceRouters(Config().RoutersPath(), base, next)) return err;
  // Taken once the file is written: any read that began earlier is older.
  Generation generation = NextGeneration();
  opts_.logf(fmt::format("{}: {} saved ({} routers)", version::kDisplayName, config::kRoutersFile,
                         next.size()));
  Apply({.generation = generation, .origin = Origin::kSaved, .routers = next});
  return {};
}

// Unlike SaveRouters, this applies the change whether or not the file was written; the outcome of
// the write just chooses the origin, and with it how later reads treat the settings.
base::Error Engine::PersistSettings(const config::Settings& settings) {
  const config::Settings s = settings.Normalize();
  config::Settings onDisk;
  std::string path;
  {
    // Both are copied under one lock, which is released before the file is touched so that readers
    // of the configuration do not wait for the disk.
    base::ReaderMutexLock lock(mu_);
    onDisk = settingsOnDisk_;
    path = cfg_.SettingsPath();
  }
  base::Error err = config::ReplaceSettings(path, onDisk, s);
  const auto* why = err.As<config::SettingsNotSaved>();
  // The kind is kOther both on success and for an error of another type, so err has to be tested
  // before the kind says anything.
  const auto kind = why != nullptr ? why->kind : config::SettingsNotSaved::kOther;
  Origin origin = Origin::kSaved;
  if (err) {
    origin = kind == config::SettingsNotSaved::kOther ? Origin::kWriteFailed : Origin::kNotSaved;
  }
  // Taken once the file is written (or left alone): any read that began
  // earlier is older than this change.
  Apply({.generation = NextGeneration(), .origin = origin, .settings = s});
  if (err) {
    if (origin == Origin::kNotSaved) return err;
    return base::Wrapf(err, "engine: save settings: {}", err);
  }
  opts_.logf(fmt::format("{}: settings saved (theme={}, refresh={}s)", version::kDisplayName,
                         s.Theme, s.RefreshIntervalSeconds));
  return {};
}

base::Result<config::Settings> Engine::ReloadSettings() {
  // Taken before the load, so a save that finishes meanwhile gets a higher number and wins.
  Generation generation = NextGeneration();
  auto loaded = config::LoadSettings(Config().SettingsPath());
  if (loaded.err) return loaded.err;
  Apply({.generation = generation, .origin = Origin::kReload, .settings = loaded.value});
  opts_.logf(fmt::format("{}: {} reloaded", version::kDisplayName, config::kSettingsFile));
  // Read back from the configuration in force, since a newer change may have overtaken what was
  // just loaded.
  return Config().Settings;
}

void Engine::logProxy(const config::Proxy& proxySettings) {
  if (proxySettings.Enabled()) {
    opts_.logf(fmt::format("{}: connections go through the proxy at {}", version::kDisplayName,
                           proxySettings.Endpoint()));
  } else {
    opts_.logf(fmt::format("{}: connections are made directly", version::kDisplayName));
  }
}

void Engine::Alert(const std::vector<alerts::Alert>& raised) {
  // notify_on_status_change is about the desktop: channels the user set up
  // are on while they are configured.
  if (Config().Settings.NotifyOnStatusChange && opts_.hooks.Alert) {
    for (const auto& a : raised) opts_.hooks.Alert(a.Title, a.Text);
  }
  for (const auto& a : raised) dispatcher_->Send(a);
}

base::Error Engine::Mute(const std::vector<std::string>& keys,
                         std::optional<alerts::WallClock::time_point> until) {
  base::Error err = silences_->Mute(keys, until);
  // Told even when err is set, because the change to the mutes holds for this run although it
  // could not be kept.
  if (opts_.hooks.MutesChanged) opts_.hooks.MutesChanged();
  return err;
}

base::Error Engine::Unmute(const std::vector<std::string>& keys) {
  base::Error err = silences_->Unmute(keys);
  if (opts_.hooks.MutesChanged) opts_.hooks.MutesChanged();
  return err;
}

std::optional<alerts::Mute> Engine::MuteOf(const std::string& key) const {
  return silences_->MuteOf(key);
}

alerts::Silence Engine::SilenceOf(const std::string& key) const {
  return silences_->SilenceOf(key);
}

void Engine::SendTest(const config::Alerts& alerts,
                      std::function<void(std::vector<alerts::Outcome>)> done) {
  dispatcher_->SendTest(alerts, std::move(done));
}

metrics::Figures Engine::Figures() const {
  metrics::Figures f;
  UpdateFigures(f);
  return f;
}

// The endpoint calls this for its requests, so it must not take metricsMu_: Shutdown and
// syncMetrics hold that lock while they destroy the endpoint, and a request waiting for it could
// block them for good.
void Engine::UpdateFigures(metrics::Figures& f) const {
  service_->Update(f.Statuses, f.Versions);
  f.LastRound = service_->LastRoundDuration();
  f.ConfigReloadOk = configReloadOk_.load();
}

std::string Engine::MetricsAddress() const {
  base::MutexLock lock(metricsMu_);
  return endpoint_ ? endpoint_->Address() : std::string();
}

// An option that is present wins even when empty: a metricsListen of "" turns metrics off over an
// address in the settings.
Engine::MetricsPlace Engine::metricsPlace(const config::Settings& s) const {
  return {opts_.metricsListen.value_or(s.MetricsListen),
          opts_.metricsWebConfig.value_or(s.MetricsWebConfig)};
}

base::Error Engine::syncMetrics() {
  const MetricsPlace want = metricsPlace(Config().Settings);
  base::MutexLock lock(metricsMu_);
  // An address that failed is tried again only once it is changed.
  if (!metricsOn_ || want == metricsAt_) return {};
  const bool wasServing = endpoint_ != nullptr;
  // The old endpoint lets go of its port first: the new one may want it.
  endpoint_.reset();
  // Recorded before the start is tried, so a failure is remembered too. If A fails, another call
  // with A returns no error and does nothing, while a change to B tries again.
  metricsAt_ = want;
  if (want.listen.empty()) {
    if (wasServing) opts_.logf("korbo: metrics off");
    return {};
  }
  auto started =
      metrics::Endpoint::Start({.Listen = want.listen,
                                .WebConfigFile = want.webConfig,
                                .Figures = [this](metrics::Figures& f) { UpdateFigures(f); },
                                .Logf = opts_.logf});
  if (started.err) {
    opts_.logf(fmt::format("korbo: {}", started.err));  // "metrics: ..."
    return started.err;
  }
  endpoint_ = std::move(started.value);
  opts_.logf(fmt::format("korbo: metrics at {}://{}/metrics", endpoint_->TLS() ? "https" : "http",
                         endpoint_->Address()));
  return {};
}

}  // namespace korbo::engine
