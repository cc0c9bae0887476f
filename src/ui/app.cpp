#include "ui/app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"
#include "platform/openfolder.h"
#include "ui/error_dialog.h"
#include "ui/history_controller.h"
#include "ui/main_window.h"
#include "ui/post.h"
#include "ui/router_list_editor.h"
#include "ui/router_table_model.h"
#include "ui/router_text.h"
#include "ui/settings_controller.h"
#include "ui/settings_window.h"
#include "ui/theme.h"
#include "ui/tray_icon.h"

#ifndef KORBO_WEBSITE_URL
#define KORBO_WEBSITE_URL "https://korbo.example.org/"
#endif

namespace korbo::ui {

// Carries work from other threads to the event thread while the App lives.
// Coalesces row changes from any thread: only the newest content of each row
// waits, at most one render is queued on the event thread at a time, and
// renders come at most once per display frame, so a burst of thousands of
// publications costs a handful of redraws instead of thousands. The first
// change after a quiet spell is drawn at once.
struct App::RenderMailbox {
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit RenderMailbox(App* app) : target(app) {}

  base::Mutex mu;
  App* target GUARDED_BY(mu) = nullptr;  // cleared by ~App
  // The changes not yet rendered, merged: the newest row per index, in the
  // order first changed, for a list of pending.Count rows; slot[i] is where
  // index i sits in pending.Rows, or -1.
  rows::RowChanges pending GUARDED_BY(mu);
  std::vector<int64_t> slot GUARDED_BY(mu);
  bool havePending GUARDED_BY(mu) = false;
  bool posted GUARDED_BY(mu) = false;
  std::chrono::steady_clock::time_point lastRender;  // event thread only
  std::weak_ptr<RenderMailbox> self;

  // Any thread.
  void offer(const rows::RowChanges& changes) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (target == nullptr) return;
    if (!havePending) {
      pending.Rows.clear();
      havePending = true;
    }
    if (changes.Count != pending.Count) {
      // Every row is named when the count changes: what waited is stale.
      pending.Rows.clear();
      slot.assign(changes.Count, -1);
    }
    pending.Count = changes.Count;
    slot.resize(changes.Count, -1);
    for (const auto& [i, row] : changes.Rows) {
      if (i >= slot.size()) continue;
      if (slot[i] >= 0) {
        pending.Rows[static_cast<size_t>(slot[i])].second = row;
      } else {
        slot[i] = static_cast<int64_t>(pending.Rows.size());
        pending.Rows.emplace_back(i, row);
      }
    }
    if (posted) return;
    posted = true;
    // Posting only enqueues an event; it calls no other component.
    PostToEventThread(target, [keep = self.lock()] { keep->schedule(); });
  }

  // Any thread: runs `fn` with the App on the event thread, unless the App
  // is gone by then (the post is dropped with its context).
  void post(std::function<void(App*)> fn) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (target == nullptr) return;
    PostToEventThread(target, [app = target, fn = std::move(fn)] { fn(app); });
  }

  // Event thread: render now, or at the start of the next frame.
  void schedule() EXCLUDES(mu) {
    const auto wait = lastRender + kFrame - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
      deliver();
      return;
    }
    App* app = nullptr;
    {
      base::MutexLock lock(mu);
      app = target;
    }
    if (app == nullptr) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    QTimer::singleShot(ms, app, [keep = self.lock()] { keep->deliver(); });
  }

  // Event thread.
  void deliver() EXCLUDES(mu) {
    rows::RowChanges changes;
    App* app = nullptr;
    {
      base::MutexLock lock(mu);
      posted = false;
      app = target;
      if (!havePending) return;
      havePending = false;
      for (const auto& [i, row] : pending.Rows) slot[i] = -1;
      changes.Count = pending.Count;
      changes.Rows.swap(pending.Rows);
    }
    if (app == nullptr) return;
    lastRender = std::chrono::steady_clock::now();
    app->applyChanges(std::move(changes));
  }
};

namespace {

std::string joinPath(const std::string& dir, const char* file) {
  return (std::filesystem::path(dir) / file).string();
}

std::string dirOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

App::App() = default;

App::~App() {
  if (mailbox_) {
    base::MutexLock lock(mailbox_->mu);
    mailbox_->target = nullptr;
  }
  // The subscription would otherwise outlive this object in a test or an
  // embedding; the program itself keeps its App to the end.
  if (unsubscribe_) unsubscribe_();
  delete settingsWindow_.data();
  delete mainWindow_.data();
}

base::Result<std::unique_ptr<App>> App::New(QApplication* app, const config::Config* cfg,
                                            rows::StatusProvider* provider, std::string configDir,
                                            std::string settingsPath, std::string routersPath,
                                            SaveFunc saveSettings, OpenFolderFunc openFolder,
                                            base::LogFunc logf) {
  if (app == nullptr) return base::Errorf("ui: App is required");
  if (provider == nullptr) return base::Errorf("ui: Provider is required");
  // Before anything can post to this thread from another.
  MakeEventThreadMailbox();

  std::unique_ptr<App> a(new App());
  a->app_ = app;
  a->provider_ = provider;
  a->configDir_ = std::string(base::TrimSpace(configDir));
  a->settingsPath_ = std::string(base::TrimSpace(settingsPath));
  a->routersPath_ = std::string(base::TrimSpace(routersPath));
  a->openFolder_ = std::move(openFolder);
  a->logf_ = std::move(logf);
  a->pathsFromConfig_ =
      a->configDir_.empty() || a->settingsPath_.empty() || a->routersPath_.empty();

  if (cfg != nullptr) {
    if (a->configDir_.empty()) a->configDir_ = cfg->Dir;
    if (a->settingsPath_.empty()) a->settingsPath_ = joinPath(cfg->Dir, config::kSettingsFile);
    if (a->routersPath_.empty()) a->routersPath_ = joinPath(cfg->Dir, config::kRoutersFile);
  }

  if (!saveSettings) {
    if (cfg != nullptr) {
      // configSaver: the fallback writes through a Config of its own, a copy
      // of the caller's (the caller's record is read-only here).
      auto saved = std::make_shared<config::Config>(*cfg);
      saveSettings = [saved](const config::Settings& s) {
        saved->Settings = s;
        return saved->SaveSettings();
      };
    } else {
      saveSettings = [](const config::Settings&) { return base::Error{}; };
    }
  }
  if (!a->openFolder_) a->openFolder_ = platform::OpenFolder;
  if (!a->logf_) a->logf_ = base::ProgramLog();
  a->openURL_ = [](const QUrl& url) -> base::Error {
    if (QDesktopServices::openUrl(url)) return {};
    return base::Errorf("the desktop has no program for {}", url.scheme().toStdString());
  };

  a->model_ = new RouterTableModel(a.get());
  a->routers_ = std::make_unique<RouterListEditor>(a->model_, a->logf_);
  if (cfg != nullptr) a->routers_->SetRouters(cfg->Routers);
  App* self = a.get();
  auto showError = [self](const base::Error& err) { self->showError(err); };
  a->history_ = std::make_unique<HistoryController>(showError, a->logf_);
  a->settings_ = std::make_unique<SettingsController>(
      cfg != nullptr ? cfg->Settings : config::DefaultSettings(), std::move(saveSettings),
      showError, a->logf_);
  connect(a->settings_.get(), &SettingsController::themeChanged, self,
          [self](const std::string& value) { self->applyTheme(value); });
  connect(a->settings_.get(), &SettingsController::proxyChanged, self, [self] {
    if (self->mainWindow_) self->mainWindow_->SetProxy(self->settings_->ProxyText());
  });
  connect(a->settings_.get(), &SettingsController::alertsChanged, self,
          [self](const config::Alerts& alerts) {
            if (self->mainWindow_) self->mainWindow_->SetAlerts(alerts);
          });
  a->mailbox_ = std::make_shared<RenderMailbox>(a.get());
  a->mailbox_->self = a->mailbox_;

  a->theme_ = std::make_unique<Theme>();
  a->applyTheme(a->settings_->Settings().Theme);
  return a;
}

void App::Show() {
  // Subscribed before the rows are read: a change published between the two
  // would otherwise never reach the window (renders are always queued, so
  // none lands before the rows below).
  subscribe();
  if (!mainWindow_) {
    auto* window = new ui::MainWindow(model_, QString::fromStdString(windowStatePath_));
    mainWindow_ = window;
    website_ = websiteURL();
    window->SetWebsite(website_);
    window->ShowConfigError(FromRouterBytes(configError_));
    window->ShowDeliveryTrouble(FromRouterBytes(deliveryTrouble_));
    window->SetProxy(settings_->ProxyText());
    window->SetAlerts(settings_->Settings().Alerts);
    connect(window, &ui::MainWindow::refreshRequested, this, &App::Refresh);
    connect(window, &ui::MainWindow::settingsRequested, this, &App::ShowSettings);
    connect(window, &ui::MainWindow::openConfigDirRequested, this, &App::openConfigDir);
    connect(window, &ui::MainWindow::websiteRequested, this, &App::openWebsite);
    connect(window, &ui::MainWindow::openURLRequested, this, &App::openURL);
    // Closing the main window ends the program without closing the settings
    // window first: proxy and delivery edits not yet committed are
    // committed here.
    connect(window, &ui::MainWindow::closing, this, [this] {
      if (settingsWindow_) settingsWindow_->CommitEdits();
    });
    RouterListEditor* editor = routers_.get();
    editor->SetWindow(window);
    connect(window, &ui::MainWindow::addRouterRequested, editor,
            [editor](int row) { editor->OpenRouterDialog(RouterDialog::Mode::kAdd, row); });
    connect(window, &ui::MainWindow::editRouterRequested, editor,
            [editor](int row) { editor->OpenRouterDialog(RouterDialog::Mode::kEdit, row); });
    connect(window, &ui::MainWindow::duplicateRouterRequested, editor,
            [editor](int row) { editor->OpenRouterDialog(RouterDialog::Mode::kDuplicate, row); });
    connect(window, &ui::MainWindow::deleteRoutersRequested, editor,
            &RouterListEditor::DeleteRouters);
    connect(window, &ui::MainWindow::addSeveralRequested, editor,
            &RouterListEditor::OpenImportDialog);
    connect(window, &ui::MainWindow::muteRequested, this,
            [this](const QList<int>& sourceRows, MuteFor duration) {
              if (!mute_) return;
              if (base::Error err = mute_(keysOf(sourceRows), duration)) {
                logf(fmt::format("ui: mute not kept: {}", err));
                showError(err);
              }
            });
    connect(window, &ui::MainWindow::unmuteRequested, this, [this](const QList<int>& sourceRows) {
      if (!unmute_) return;
      if (base::Error err = unmute_(keysOf(sourceRows))) {
        logf(fmt::format("ui: unmute not kept: {}", err));
        showError(err);
      }
    });
    history_->Attach(window);
    renderRows(provider_->Rows());

    tray_ = new TrayIcon(this);
    connect(tray_, &TrayIcon::showRequested, this, &App::raiseMainWindow);
    connect(tray_, &TrayIcon::refreshRequested, this, &App::Refresh);
    // Quitting from the tray is closing the window: the same orderly end.
    connect(tray_, &TrayIcon::quitRequested, this, [this] {
      if (mainWindow_) mainWindow_->close();
    });
    connect(model_, &RouterTableModel::rowsChanged, this, &App::updateTray);
    connect(model_, &QAbstractItemModel::modelReset, this, &App::updateTray);
    updateTray();
    tray_->Show();
  }
  mainWindow_->show();
}

void App::ShowSettings() {
  if (!settingsWindow_) {
    auto* window = new ui::SettingsWindow(settings_->Settings(), routersPath_, settingsPath_,
                                          mainWindow_.data());
    settingsWindow_ = window;
    settings_->Attach(window);
    connect(window, &ui::SettingsWindow::openFolderRequested, this, &App::openConfigDir);
    // Forgotten at once: the window itself goes with the next event loop turn.
    connect(window, &ui::SettingsWindow::closed, this, [this, window] {
      if (settingsWindow_.data() == window) settingsWindow_ = nullptr;
    });
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void App::Refresh() {
  if (provider_ != nullptr) provider_->Refresh();
}

void App::ApplyConfig(const config::Config* cfg) {
  if (cfg != nullptr) {
    ShowConfigError({});
    routers_->SetRouters(cfg->Routers);
    settings_->Replace(cfg->Settings);
    if (pathsFromConfig_) {
      configDir_ = cfg->Dir;
      settingsPath_ = joinPath(cfg->Dir, config::kSettingsFile);
      routersPath_ = joinPath(cfg->Dir, config::kRoutersFile);
    }
  }
  applyTheme(settings_->Settings().Theme);
  settings_->Resync();
  if (settingsWindow_) settingsWindow_->SetPaths(routersPath_, settingsPath_);
  if (mainWindow_) mainWindow_->SetProxy(settings_->ProxyText());
  if (provider_ != nullptr) renderRows(provider_->Rows());
}

QWidget* App::MainWindow() const { return mainWindow_.data(); }

void App::SetMuting(MuteFunc mute, UnmuteFunc unmute) {
  mute_ = std::move(mute);
  unmute_ = std::move(unmute);
}

std::vector<std::string> App::keysOf(const QList<int>& sourceRows) const {
  std::vector<std::string> keys;
  for (int i : sourceRows) {
    if (i >= 0 && i < model_->rowCount()) keys.push_back(model_->row(i).Key);
  }
  return keys;
}

void App::ShowConfigError(const std::string& reason) {
  configError_ = reason;
  if (mainWindow_) mainWindow_->ShowConfigError(FromRouterBytes(reason));
}

void App::ShowDeliveryTrouble(const std::string& text) {
  deliveryTrouble_ = text;
  if (mainWindow_) mainWindow_->ShowDeliveryTrouble(FromRouterBytes(text));
}

QWidget* App::SettingsWindow() const { return settingsWindow_.data(); }

void App::subscribe() {
  if (unsubscribe_ || provider_ == nullptr) return;
  std::shared_ptr<RenderMailbox> mailbox = mailbox_;
  unsubscribe_ = provider_->SubscribeChanges(
      [mailbox](const rows::RowChanges& changes) { mailbox->offer(changes); });
}

void App::renderRows(std::vector<rows::Row> list) { model_->SetRows(std::move(list)); }

void App::applyChanges(rows::RowChanges changes) {
  // Changes from two publishing threads may come in another order than the
  // provider stored them; its whole list is right whatever the order.
  if (!model_->Apply(std::move(changes)) && provider_ != nullptr) renderRows(provider_->Rows());
}

std::string App::configDirectory() const {
  if (!configDir_.empty()) return configDir_;
  if (!routersPath_.empty()) return dirOf(routersPath_);
  if (!settingsPath_.empty()) return dirOf(settingsPath_);
  return {};
}

void App::openConfigDir() {
  std::string dir = configDirectory();
  if (dir.empty()) {
    base::Error err = base::Errorf("the configuration directory is not known");
    logf(fmt::format("ui: cannot open the configuration folder: {}", err));
    showError(err);
    return;
  }
  // Starting a file manager and seeing whether it fails at once takes up to
  // a few seconds: not on the event thread.
  auto reportFailure = [dir](App* app, const base::Error& err) {
    app->logf(fmt::format("ui: cannot open the configuration folder {}: {}", dir, err));
    app->showError(err);
  };
  try {
    std::thread([open = openFolder_, dir, mailbox = mailbox_, reportFailure] {
      base::Error err = open(dir);
      if (err) mailbox->post([err, reportFailure](App* app) { reportFailure(app, err); });
    }).detach();
  } catch (const std::system_error& e) {
    reportFailure(this, base::Errorf("cannot start the file manager: {}", e.what()));
  }
}

void App::showError(const base::Error& err) {
  QWidget* parent = settingsWindow_ ? static_cast<QWidget*>(settingsWindow_.data()) : mainWindow_.data();
  if (parent == nullptr) return;
  ShowErrorDialog(parent, FromRouterBytes(err.Text()));
}

void App::applyTheme(std::string_view value) {
  if (theme_) theme_->Apply(value);
}

std::optional<QUrl> App::websiteURL() {
  const QString text = QStringLiteral(KORBO_WEBSITE_URL);
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    std::string why = url.isValid() ? std::string("missing protocol scheme")
                                    : url.errorString().toStdString();
    logf(fmt::format("ui: cannot parse {}: {}", base::Quote(text.toStdString()), why));
    return std::nullopt;
  }
  return url;
}

void App::openWebsite() {
  if (!website_) return;
  base::Error err = openURL_(*website_);
  if (err) logf(fmt::format("ui: cannot open {}: {}", website_->toString().toStdString(), err));
}

void App::openURL(const QUrl& url) {
  base::Error err = openURL_(url);
  if (!err) return;
  logf(fmt::format("ui: cannot open {}: {}", url.toString().toStdString(), err));
  showError(err);
}

void App::logf(const std::string& line) const {
  if (logf_) logf_(line);
}

}  // namespace korbo::ui

namespace korbo::ui {

void App::updateTray() {
  if (tray_ == nullptr) return;
  const auto c = model_->counts();
  tray_->Update(c.online, c.offline, c.checking, c.unknown);
}

void App::raiseMainWindow() {
  if (!mainWindow_) return;
  mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

}  // namespace korbo::ui
