#include "app/controller.h"

#include <QApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/check_outcome.h"
#include "app/signal_quit.h"
#include "config/watcher.h"
#include "history/recorder.h"
#include "history/store.h"
#include "platform/openfolder.h"
#include "proxy/proxy.h"
#include "ui/app.h"
#include "ui/history_controller.h"
#include "ui/notifier.h"
#include "ui/post.h"
#include "ui/router_list_editor.h"
#include "ui/tray_icon.h"
#include "version/version.h"

namespace korbo::app {

Controller::Controller(QApplication* toolkitApp, const config::Config& cfg, Options opts)
    : toolkitApp_(toolkitApp),
      opts_(std::move(opts)),
      cfg_(cfg),
      settingsOnDisk_(cfg.Settings.Normalize()) {
  cfg_.Settings = settingsOnDisk_;
}

base::Result<std::unique_ptr<Controller>> Controller::New(QApplication* toolkitApp,
                                                          const config::Config* cfg, Options opts) {
  if (toolkitApp == nullptr) return base::Errorf("app: toolkit application is missing");
  if (cfg == nullptr) return base::Errorf("app: configuration is nil");
  if (!opts.logf) opts.logf = base::ProgramLog();

  auto service = monitor::Service::New(cfg->Routers, cfg->Settings.RefreshInterval(),
                                       cfg->Settings.ConnectTimeout(), opts.fetcher,
                                       proxy::Dialer(cfg->Settings.Proxy), opts.logf);
  auto rows = rows::NewProvider(service.get(), cfg->Routers);

  std::unique_ptr<Controller> app(new Controller(toolkitApp, *cfg, opts));
  app->service_ = std::move(service);
  app->provider_ = std::move(rows);
  if (!app->opts_.notify) app->notifier_ = std::make_unique<ui::Notifier>(app->opts_.logf);

  Controller* self = app.get();
  auto ui = ui::App::New(
      toolkitApp, cfg, app->provider_.get(), cfg->Dir, cfg->SettingsPath(), cfg->RoutersPath(),
      [self](const config::Settings& s) { return self->PersistSettings(s); },
      [](const std::string& dir) { return platform::OpenFolder(dir); }, app->opts_.logf);
  if (ui.err) return ui.err;
  app->ui_ = std::move(ui.value);
  app->ui_->SetWindowStatePath(app->opts_.windowStatePath);
  app->ui_->Settings()->SetReload([self] { return self->ReloadSettings(); });
  app->ui_->Routers()->SetEditing(
      [self](const std::vector<config::Router>& base, const std::vector<config::Router>& next) {
        return self->SaveRouters(base, next);
      },
      [self]() -> base::Result<std::vector<config::Router>> {
        Generation generation = self->NextGeneration();
        auto loaded = config::LoadFrom(self->Config().Dir);
        if (loaded.err) return loaded.err;
        std::vector<config::Router> routers = loaded.value.Routers;
        self->Apply({.generation = generation,
                     .origin = Origin::kRead,
                     .routers = std::move(loaded.value.Routers),
                     .settings = std::move(loaded.value.Settings)});
        return routers;
      },
      [self](const config::Router& r, std::function<void(rows::CheckOutcome)> done) {
        return self->service_->CheckOne(r, [done = std::move(done)](monitor::Status status) {
          done(CheckOutcomeOf(status));
        });
      });
  app->startHistory();
  return app;
}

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

std::string Controller::historyPath() const {
  if (opts_.historyPath) return *opts_.historyPath;
  auto path = DefaultHistoryPath();
  if (path.err) {
    opts_.logf(fmt::format("history: {}", path.err.Text()));
    ui_->History()->ShowTrouble(path.err.Text(), false);
    return {};
  }
  return path.value;
}

void Controller::startHistory() {
  history::RecorderOptions ro;
  ro.Path = historyPath();
  ro.Logf = opts_.logf;
  ro.Thresholds = Config().Settings.Alerts;
  ro.OnAlerts = [this](std::vector<history::Alert> alerts) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto& a : alerts) texts.emplace_back(std::move(a.Title), std::move(a.Text));
    Alert(texts);
  };
  ro.OnTrouble = [this](const base::Error& err) {
    const auto* failure = err.As<history::StoreFailure>();
    const bool corrupt = failure != nullptr && failure->kind == history::StoreFailure::kCorrupt;
    ui::PostToEventThread(ui_.get(), [ui = ui_.get(), text = err ? err.Text() : std::string(),
                                      corrupt] { ui->History()->ShowTrouble(text, corrupt); });
  };
  recorder_ = std::make_unique<history::Recorder>(std::move(ro));
  unsubscribeHistory_ = service_->SubscribeChanges(
      [rec = recorder_.get()](const monitor::Changes& c) { rec->Observe(c); });
  ui_->History()->SetRecorder(recorder_.get());
}

Controller::~Controller() {
  Shutdown();
  if (watcher_.joinable()) watcher_.join();
  if (unsubscribeHistory_) unsubscribeHistory_();
  // The recorder writes what it holds and ends its thread while the
  // interface its callbacks post to still exists.
  if (ui_) ui_->History()->SetRecorder(nullptr);
  recorder_.reset();
  // The user interface unsubscribes from the provider as it goes.
  ui_.reset();
  service_.reset();
}

void Controller::Run() {
  auto [token, cancel] = base::WithCancel(base::Token::Background());
  SetCancel(cancel);
  service_->Start(token);
  watcher_ = std::thread([this, token = token] { WatchConfig(token); });

  SignalQuit onSignal;
  QMetaObject::Connection onQuit =
      QObject::connect(toolkitApp_, &QCoreApplication::aboutToQuit, [this] { Shutdown(); });
  ui_->Show();
  if (notifier_ && ui_->Tray()) notifier_->UseTray(ui_->Tray()->icon());
  QApplication::exec();
  QObject::disconnect(onQuit);
  Shutdown();
}

config::Config Controller::Config() const {
  base::ReaderMutexLock lock(mu_);
  return cfg_;
}

void Controller::SetCancel(base::CancelFunc fn) {
  base::MutexLock lock(cancelMu_);
  cancel_ = std::move(fn);
}

base::CancelFunc Controller::TakeCancel() {
  base::MutexLock lock(cancelMu_);
  return std::exchange(cancel_, nullptr);
}

void Controller::Shutdown() {
  if (auto cancel = TakeCancel()) cancel();
  if (service_) service_->Stop();
}

void Controller::WatchConfig(const base::Token& token) {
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

void Controller::reportReloadError(const base::Error& err) {
  Notify("Korbo configuration error", err.Text());
  // The window says it too: a desktop without a notification service would
  // otherwise show nothing.
  ui::PostToEventThread(ui_.get(),
                        [ui = ui_.get(), text = err.Text()] { ui->ShowConfigError(text); });
}

void Controller::ReloadFiles() {
  Generation generation = NextGeneration();
  auto loaded = config::LoadFrom(Config().Dir);
  if (loaded.err) {
    reportReloadError(loaded.err);
    return;
  }
  Apply({.generation = generation,
         .origin = Origin::kRead,
         .routers = std::move(loaded.value.Routers),
         .settings = std::move(loaded.value.Settings)});
}

Generation Controller::NextGeneration() {
  base::WriterMutexLock lock(mu_);
  return ++lastGeneration_;
}

void Controller::Apply(const Change& change) {
  base::MutexLock serial(applyMu_);
  config::Config before;
  config::Config after;
  {
    base::WriterMutexLock lock(mu_);
    before = cfg_;
    if (change.settings && change.generation > settingsGeneration_) {
      const config::Settings s = change.settings->Normalize();
      bool take = true;
      switch (change.origin) {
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
        case Origin::kNotSaved:
          settingsKept_ = true;
          break;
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
  if (routers) service_->SetRouters(after.Routers);
  if (was.RefreshInterval() != now.RefreshInterval()) service_->SetInterval(now.RefreshInterval());
  if (timeout) service_->SetTimeout(now.ConnectTimeout());
  if (dial) {
    service_->SetDial(proxy::Dialer(now.Proxy));
    logProxy(now.Proxy);
  }
  // The health alerts' thresholds travel with the settings too, and measure
  // the next checks.
  if (was.Alerts != now.Alerts && recorder_) recorder_->SetThresholds(now.Alerts);
  // New routers or a new way to reach them: check at once.
  if (routers || dial || timeout) service_->Refresh();
  if (routers) provider_->Publish(service_->Snapshot());

  // The files loaded: the window shows what is in force when the post runs,
  // never an older copy that a save from the window has since replaced. ui_
  // is the context: a post still queued when the interface goes is dropped.
  if (change.origin == Origin::kRead) {
    ui::PostToEventThread(ui_.get(), [this] {
      config::Config inForce = Config();
      ui_->ApplyConfig(&inForce);
    });
  }
}

base::Error Controller::SaveRouters(const std::vector<config::Router>& base,
                                    const std::vector<config::Router>& next) {
  if (auto err = config::ReplaceRouters(Config().RoutersPath(), base, next)) return err;
  // Taken once the file is written: any read that began earlier is older.
  Generation generation = NextGeneration();
  opts_.logf(fmt::format("{}: {} saved ({} routers)", version::kDisplayName, config::kRoutersFile,
                         next.size()));
  Apply({.generation = generation, .origin = Origin::kSaved, .routers = next});
  return {};
}

base::Error Controller::PersistSettings(const config::Settings& settings) {
  const config::Settings s = settings.Normalize();
  config::Settings onDisk;
  std::string path;
  {
    base::ReaderMutexLock lock(mu_);
    onDisk = settingsOnDisk_;
    path = cfg_.SettingsPath();
  }
  base::Error err = config::ReplaceSettings(path, onDisk, s);
  const auto* why = err.As<config::SettingsNotSaved>();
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
    return base::Wrapf(err, "app: save settings: {}", err);
  }
  opts_.logf(fmt::format("{}: settings saved (theme={}, refresh={}s)", version::kDisplayName,
                         s.Theme, s.RefreshIntervalSeconds));
  return {};
}

base::Result<config::Settings> Controller::ReloadSettings() {
  Generation generation = NextGeneration();
  auto loaded = config::LoadSettings(Config().SettingsPath());
  if (loaded.err) return loaded.err;
  Apply({.generation = generation, .origin = Origin::kReload, .settings = loaded.value});
  opts_.logf(fmt::format("{}: {} reloaded", version::kDisplayName, config::kSettingsFile));
  return Config().Settings;
}

void Controller::logProxy(const config::Proxy& proxySettings) {
  if (proxySettings.Enabled()) {
    opts_.logf(fmt::format("{}: connections go through the proxy at {}", version::kDisplayName,
                           proxySettings.Endpoint()));
  } else {
    opts_.logf(fmt::format("{}: connections are made directly", version::kDisplayName));
  }
}

void Controller::Alert(const std::vector<std::pair<std::string, std::string>>& alerts) {
  if (!Config().Settings.NotifyOnStatusChange) return;
  for (const auto& [title, text] : alerts) Notify(title, text);
}

void Controller::Notify(const std::string& title, const std::string& text) {
  if (opts_.notify) {
    opts_.notify(title, text);
  } else if (notifier_) {
    notifier_->Notify(title, text);
  }
}

}  // namespace korbo::app
