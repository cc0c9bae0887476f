#include "app/controller.h"

#include <fmt/format.h>

#include <QApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/check_outcome.h"
#include "app/mute_end.h"
#include "app/signal_quit.h"
#include "history/recorder.h"
#include "history/store.h"
#include "platform/openfolder.h"
#include "ui/app.h"
#include "ui/history_controller.h"
#include "ui/notifier.h"
#include "ui/post.h"
#include "ui/router_list_editor.h"
#include "ui/tray_icon.h"

namespace korbo::app {

Controller::Controller(QApplication* toolkitApp, Options opts)
    : toolkitApp_(toolkitApp), opts_(std::move(opts)) {}

base::Result<std::unique_ptr<Controller>> Controller::New(QApplication* toolkitApp,
                                                          const config::Config* cfg, Options opts) {
  if (toolkitApp == nullptr) return base::Errorf("app: toolkit application is missing");
  if (cfg == nullptr) return base::Errorf("app: configuration is nil");
  if (!opts.logf) opts.logf = base::ProgramLog();

  std::unique_ptr<Controller> app(new Controller(toolkitApp, std::move(opts)));
  Controller* self = app.get();
  // The hooks run once New has returned: a change applied, a reload or a
  // round's alerts.
  engine::Hooks hooks{
      .ReloadFailed = [self](const base::Error& err) { self->reportReloadError(err); },
      // The files loaded: the window shows what is in force when the post
      // runs, never an older copy that a save from the window has since
      // replaced. ui_ is the context: a post still queued when the interface
      // goes is dropped.
      .ReadApplied =
          [self] {
            ui::PostToEventThread(self->ui_.get(), [self] {
              config::Config inForce = self->Config();
              self->ui_->ApplyConfig(&inForce);
            });
          },
      .RoutersReplaced =
          [self] {
            self->provider_->Publish(self->service()->Snapshot());
            // Their maintenance windows may have changed with them.
            ui::PostToEventThread(self->ui_.get(), [self] { self->refreshSilences(); });
          },
      .Alert = [self](const std::string& title,
                      const std::string& text) { self->NotifyAlert(title, text); },
      .HistoryTrouble =
          [self](const base::Error& err) {
            const auto* failure = err.As<history::StoreFailure>();
            const bool corrupt =
                failure != nullptr && failure->kind == history::StoreFailure::kCorrupt;
            ui::PostToEventThread(self->ui_.get(),
                                  [ui = self->ui_.get(), text = err ? err.Text() : std::string(),
                                   corrupt] { ui->History()->ShowTrouble(text, corrupt); });
          },
      // The provider outlives the history, which the destructor stops first.
      .Flapping = [self](const std::string& key,
                         bool flapping) { self->provider_->SetFlapping(key, flapping); },
      .Delivered =
          [self](const alerts::Outcome& outcome) {
            ui::PostToEventThread(self->ui_.get(),
                                  [self, outcome] { self->showDelivery(outcome); });
          },
      .MutesChanged =
          [self] { ui::PostToEventThread(self->ui_.get(), [self] { self->refreshSilences(); }); },
  };
  auto made = engine::Engine::New(cfg, {.watchInterval = app->opts_.watchInterval,
                                        .fetcher = app->opts_.fetcher,
                                        .logf = app->opts_.logf,
                                        .historyPath = app->opts_.historyPath,
                                        .metricsListen = app->opts_.metricsListen,
                                        .metricsWebConfig = app->opts_.metricsWebConfig,
                                        .delivery = app->opts_.delivery,
                                        .mutesPath = app->opts_.mutesPath,
                                        .hooks = std::move(hooks)});
  if (made.err) return made.err;
  app->engine_ = std::move(made.value);
  app->provider_ = rows::NewProvider(app->engine_->service(), cfg->Routers);
  if (!app->opts_.notify) app->notifier_ = std::make_unique<ui::Notifier>(app->opts_.logf);
  app->gate_ = std::make_unique<NotificationGate>(app->opts_.minuteOfDay);

  auto ui = ui::App::New(
      toolkitApp, cfg, app->provider_.get(), cfg->Dir, cfg->SettingsPath(), cfg->RoutersPath(),
      [self](const config::Settings& s) { return self->PersistSettings(s); },
      [](const std::string& dir) { return platform::OpenFolder(dir); }, app->opts_.logf);
  if (ui.err) return ui.err;
  app->ui_ = std::move(ui.value);
  app->ui_->SetWindowStatePath(app->opts_.windowStatePath);
  app->ui_->Settings()->SetReload([self] { return self->ReloadSettings(); });
  app->ui_->Settings()->SetSendTest(
      [self](const config::Alerts& alerts,
             std::function<void(std::vector<ui::AlertTestOutcome>)> done) {
        self->engine_->SendTest(alerts, [done = std::move(done)](std::vector<alerts::Outcome> all) {
          std::vector<ui::AlertTestOutcome> shown;
          for (alerts::Outcome& o : all) {
            shown.push_back(
                {.Channel = std::move(o.Channel), .Ok = o.Ok, .Answer = std::move(o.Answer)});
          }
          done(std::move(shown));
        });
      });
  app->ui_->Routers()->SetEditing(
      [self](const std::vector<config::Router>& base, const std::vector<config::Router>& next) {
        return self->SaveRouters(base, next);
      },
      [self]() -> base::Result<std::vector<config::Router>> {
        auto read = self->engine_->ReadFiles();
        if (read.err) return read.err;
        return std::move(read.value.Routers);
      },
      [self](const config::Router& r, std::function<void(rows::CheckOutcome)> done) {
        return self->service()->CheckOne(
            r, [done = std::move(done)](monitor::Status status) { done(CheckOutcomeOf(status)); });
      });
  app->ui_->SetMuting([self](const std::vector<std::string>& keys,
                             ui::MuteFor duration) { return self->Mute(keys, duration); },
                      [self](const std::vector<std::string>& keys) { return self->Unmute(keys); });
  app->silenceTimer_ = std::make_unique<QTimer>();
  app->silenceTimer_->setSingleShot(true);
  app->silenceTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(app->silenceTimer_.get(), &QTimer::timeout, [self] { self->refreshSilences(); });
  app->refreshSilences();
  app->startHistory();
  return app;
}

std::chrono::system_clock::time_point Controller::now() const {
  return opts_.now ? opts_.now() : std::chrono::system_clock::now();
}

base::Error Controller::Mute(const std::vector<std::string>& keys, ui::MuteFor duration) {
  base::Error err = engine_->Mute(keys, MuteEnd(duration, now()));
  if (!err) return {};
  return base::Wrapf(err, "The mute holds until Korbo quits, but could not be kept: {}", err);
}

base::Error Controller::Unmute(const std::vector<std::string>& keys) {
  base::Error err = engine_->Unmute(keys);
  if (!err) return {};
  return base::Wrapf(err, "Alerts are unmuted until Korbo quits, but that could not be kept: {}",
                     err);
}

void Controller::refreshSilences() {
  using std::chrono::system_clock;
  const system_clock::time_point at = now();
  std::unordered_map<std::string, rows::Silence> marks;
  std::optional<system_clock::time_point> next;
  bool windows = false;
  for (const config::Router& r : Config().Routers) {
    const std::string key = r.Key();
    rows::Silence mark = engine_->SilenceOf(key);
    windows = windows || !r.Maintenance.empty();
    if (mark.Why == rows::Silence::kNone) continue;
    if (mark.Until && (!next || *mark.Until < *next)) next = mark.Until;
    marks.emplace(key, std::move(mark));
  }
  provider_->SetSilences(std::move(marks));
  // A maintenance window may begin at any minute; a mute ends when it says.
  // A minute at most, also so that a wall clock that jumped (a suspended
  // laptop) is followed soon.
  if (windows || next) {
    const auto minute = std::chrono::floor<std::chrono::minutes>(at) + std::chrono::minutes(1);
    if (!next || minute < *next) next = minute;
  }
  if (!next) {
    silenceTimer_->stop();
    return;
  }
  // Just past the end, so that it has passed for the engine's clock too.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*next - at) + std::chrono::milliseconds(20);
  silenceTimer_->start(std::max(wait, std::chrono::milliseconds(20)));
}

void Controller::startHistory() {
  if (auto err = engine_->StartHistory()) ui_->History()->ShowTrouble(err.Text(), false);
  ui_->History()->SetRecorder(engine_->history());
}

Controller::~Controller() {
  if (engine_) engine_->Stop();
  // The recorder writes what it holds and ends its thread while the
  // interface its callbacks post to still exists.
  if (ui_) ui_->History()->SetRecorder(nullptr);
  if (engine_) engine_->StopHistory();
  // The user interface unsubscribes from the provider as it goes.
  ui_.reset();
  engine_.reset();
}

void Controller::Run() {
  // A metrics endpoint that cannot listen is logged; the window runs anyway.
  (void)engine_->Start();

  SignalQuit onSignal;
  QMetaObject::Connection onQuit =
      QObject::connect(toolkitApp_, &QCoreApplication::aboutToQuit, [this] { Shutdown(); });
  ui_->Show();
  if (notifier_ && ui_->Tray()) notifier_->UseTray(ui_->Tray()->icon());
  // The end of the quiet hours is no event of its own: look now and then.
  QTimer heldSummary;
  QObject::connect(&heldSummary, &QTimer::timeout, [this] { NotifyHeld(); });
  heldSummary.start(std::chrono::seconds(30));
  QApplication::exec();
  QObject::disconnect(onQuit);
  Shutdown();
}

void Controller::reportReloadError(const base::Error& err) {
  Notify("Korbo configuration error", err.Text());
  // The window says it too: a desktop without a notification service would
  // otherwise show nothing.
  ui::PostToEventThread(ui_.get(),
                        [ui = ui_.get(), text = err.Text()] { ui->ShowConfigError(text); });
}

std::string DeliveryTroubleText(const alerts::Outcome& outcome) {
  if (outcome.Ok) return {};
  return fmt::format("Alert \"{}\" not delivered to {}: {}", outcome.Title, outcome.Channel,
                     outcome.Answer);
}

void Controller::showDelivery(const alerts::Outcome& outcome) {
  // Each channel whose last delivery failed is named on a line of its own
  // until it delivers again.
  if (outcome.Ok) {
    if (failedChannels_.erase(outcome.Channel) == 0) return;
  } else {
    failedChannels_[outcome.Channel] = DeliveryTroubleText(outcome);
  }
  std::string text;
  for (const auto& [channel, line] : failedChannels_) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  ui_->ShowDeliveryTrouble(text);
}

void Controller::NotifyAlert(const std::string& title, const std::string& text) {
  const auto quiet = Config().Settings.Alerts.QuietHours;
  NotifyHeld();
  if (gate_->Pass(quiet)) Notify(title, text);
}

void Controller::NotifyHeld() {
  const std::string summary = gate_->TakeSummary(Config().Settings.Alerts.QuietHours);
  if (!summary.empty()) Notify(summary, "They are in each router's history.");
}

void Controller::Notify(const std::string& title, const std::string& text) {
  if (opts_.notify) {
    opts_.notify(title, text);
  } else if (notifier_) {
    notifier_->Notify(title, text);
  }
}

}  // namespace korbo::app
