#include "ui/app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"
#include "config/entry.h"
#include "history/recorder.h"
#include "platform/openfolder.h"
#include "ui/error_dialog.h"
#include "ui/import_dialog.h"
#include "ui/main_window.h"
#include "ui/post.h"
#include "ui/router_details.h"
#include "ui/router_table_model.h"
#include "ui/router_text.h"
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
  a->saveSettings_ = std::move(saveSettings);
  a->openFolder_ = std::move(openFolder);
  a->logf_ = std::move(logf);
  a->pathsFromConfig_ =
      a->configDir_.empty() || a->settingsPath_.empty() || a->routersPath_.empty();

  if (cfg != nullptr) {
    a->routers_ = cfg->Routers;
    a->settings_ = cfg->Settings.Normalize();
    if (a->configDir_.empty()) a->configDir_ = cfg->Dir;
    if (a->settingsPath_.empty()) a->settingsPath_ = joinPath(cfg->Dir, config::kSettingsFile);
    if (a->routersPath_.empty()) a->routersPath_ = joinPath(cfg->Dir, config::kRoutersFile);
  } else {
    a->settings_ = config::DefaultSettings();
  }

  if (!a->saveSettings_) {
    if (cfg != nullptr) {
      // configSaver: the fallback writes through a Config of its own, a copy
      // of the caller's (the caller's record is read-only here).
      auto saved = std::make_shared<config::Config>(*cfg);
      a->saveSettings_ = [saved](const config::Settings& s) {
        saved->Settings = s;
        return saved->SaveSettings();
      };
    } else {
      a->saveSettings_ = [](const config::Settings&) { return base::Error{}; };
    }
  }
  if (!a->openFolder_) a->openFolder_ = platform::OpenFolder;
  if (!a->logf_) a->logf_ = base::ProgramLog();
  a->openURL_ = [](const QUrl& url) -> base::Error {
    if (QDesktopServices::openUrl(url)) return {};
    return base::Errorf("the desktop has no program for {}", url.scheme().toStdString());
  };

  a->model_ = new RouterTableModel(a.get());
  a->mailbox_ = std::make_shared<RenderMailbox>(a.get());
  a->mailbox_->self = a->mailbox_;

  a->theme_ = std::make_unique<Theme>();
  a->applyTheme(a->settings_.Theme);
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
    window->setWebsite(website_);
    window->showConfigError(FromRouterBytes(configError_));
    window->setProxy(proxyText());
    connect(window, &ui::MainWindow::refreshRequested, this, &App::Refresh);
    connect(window, &ui::MainWindow::settingsRequested, this, &App::ShowSettings);
    connect(window, &ui::MainWindow::openConfigDirRequested, this, &App::openConfigDir);
    connect(window, &ui::MainWindow::websiteRequested, this, &App::openWebsite);
    connect(window, &ui::MainWindow::openURLRequested, this, &App::openURL);
    // Closing the main window ends the program without closing the settings
    // window first: proxy edits not yet committed are committed here.
    connect(window, &ui::MainWindow::closing, this, [this] {
      if (settingsWindow_) settingsWindow_->commitProxyEdits();
    });
    connect(window, &ui::MainWindow::addRouterRequested, this,
            [this](int row) { openRouterDialog(RouterDialog::Mode::kAdd, row); });
    connect(window, &ui::MainWindow::editRouterRequested, this,
            [this](int row) { openRouterDialog(RouterDialog::Mode::kEdit, row); });
    connect(window, &ui::MainWindow::duplicateRouterRequested, this,
            [this](int row) { openRouterDialog(RouterDialog::Mode::kDuplicate, row); });
    connect(window, &ui::MainWindow::deleteRoutersRequested, this, &App::deleteRouters);
    connect(window, &ui::MainWindow::addSeveralRequested, this, &App::openImportDialog);
    window->showHistoryTrouble(FromRouterBytes(historyTrouble_));
    connect(window->details(), &RouterDetails::historyWanted, this, &App::queryHistory);
    connect(window->details(), &RouterDetails::exportHistoryRequested, this, &App::exportHistory);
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
    tray_->show();
  }
  mainWindow_->show();
}

void App::ShowSettings() {
  if (!settingsWindow_) {
    auto* window = new ui::SettingsWindow(settings_, routersPath_, settingsPath_, mainWindow_.data());
    settingsWindow_ = window;
    connect(window, &ui::SettingsWindow::themeChosen, this, &App::onThemeChosen);
    connect(window, &ui::SettingsWindow::intervalChosen, this, &App::onIntervalChosen);
    connect(window, &ui::SettingsWindow::proxyCommitted, this, &App::onProxyCommitted);
    connect(window, &ui::SettingsWindow::notifyChosen, this, &App::onNotifyChosen);
    connect(window, &ui::SettingsWindow::openFolderRequested, this, &App::openConfigDir);
    connect(window, &ui::SettingsWindow::reloadRequested, this, &App::reloadSettingsFile);
    window->showSaveTrouble(settingsTrouble_, static_cast<bool>(reloadSettings_));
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
    routers_ = cfg->Routers;
    settings_ = cfg->Settings.Normalize();
    if (pathsFromConfig_) {
      configDir_ = cfg->Dir;
      settingsPath_ = joinPath(cfg->Dir, config::kSettingsFile);
      routersPath_ = joinPath(cfg->Dir, config::kRoutersFile);
    }
  }
  applyTheme(settings_.Theme);
  if (settingsWindow_) {
    settingsWindow_->sync(settings_);
    settingsWindow_->setPaths(routersPath_, settingsPath_);
  }
  if (mainWindow_) mainWindow_->setProxy(proxyText());
  if (provider_ != nullptr) renderRows(provider_->Rows());
}

QWidget* App::MainWindow() const { return mainWindow_.data(); }

void App::ShowConfigError(const std::string& reason) {
  configError_ = reason;
  if (mainWindow_) mainWindow_->showConfigError(FromRouterBytes(reason));
}

QString App::proxyText() const {
  if (!settings_.Proxy.Enabled()) return {};
  return QStringLiteral("SOCKS5 %1").arg(FromRouterBytes(settings_.Proxy.Endpoint()));
}

QWidget* App::SettingsWindow() const { return settingsWindow_.data(); }

void App::subscribe() {
  if (unsubscribe_ || provider_ == nullptr) return;
  std::shared_ptr<RenderMailbox> mailbox = mailbox_;
  unsubscribe_ = provider_->SubscribeChanges(
      [mailbox](const rows::RowChanges& changes) { mailbox->offer(changes); });
}

void App::renderRows(std::vector<rows::Row> list) { model_->setRows(std::move(list)); }

void App::applyChanges(rows::RowChanges changes) {
  // Changes from two publishing threads may come in another order than the
  // provider stored them; its whole list is right whatever the order.
  if (!model_->apply(std::move(changes)) && provider_ != nullptr) renderRows(provider_->Rows());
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

void App::onThemeChosen(const std::string& value) {
  if (settings_.Theme == value) return;
  settings_.Theme = value;
  applyTheme(settings_.Theme);
  persistSettings();
}

void App::onIntervalChosen(int64_t seconds) {
  if (settings_.RefreshIntervalSeconds == seconds) return;
  settings_.RefreshIntervalSeconds = seconds;
  // The save puts the interval in force: settings reach the service one way.
  persistSettings();
}

void App::onProxyCommitted(const config::Proxy& proxy) {
  if (settings_.Proxy == proxy) return;
  settings_.Proxy = proxy;
  persistSettings();
  if (mainWindow_) mainWindow_->setProxy(proxyText());
}

void App::onNotifyChosen(bool on) {
  if (settings_.NotifyOnStatusChange == on) return;
  settings_.NotifyOnStatusChange = on;
  persistSettings();
}

void App::persistSettings() {
  if (!saveSettings_) return;
  settings_ = settings_.Normalize();
  base::Error err = saveSettings_(settings_);
  if (!err) {
    showSettingsTrouble({});
    return;
  }
  logf(fmt::format("ui: cannot save the settings: {}", err));
  // A file changed by hand or unreadable is the user's to settle: said beside
  // the controls, with Reload. Any other failure is a plain error.
  const auto* why = err.As<config::SettingsNotSaved>();
  if (why != nullptr && why->kind != config::SettingsNotSaved::kOther) {
    showSettingsTrouble(FromRouterBytes(err.Text()));
    return;
  }
  showError(err);
}

void App::SetSettingsReload(ReloadSettingsFunc reload) {
  reloadSettings_ = std::move(reload);
  if (settingsWindow_) {
    settingsWindow_->showSaveTrouble(settingsTrouble_, static_cast<bool>(reloadSettings_));
  }
}

void App::reloadSettingsFile() {
  if (!reloadSettings_) return;
  auto loaded = reloadSettings_();
  if (loaded.err) {
    logf(fmt::format("ui: cannot reload the settings: {}", loaded.err));
    showSettingsTrouble(FromRouterBytes(loaded.err.Text()));
    return;
  }
  settings_ = loaded.value.Normalize();
  applyTheme(settings_.Theme);
  if (settingsWindow_) settingsWindow_->sync(settings_);
  if (mainWindow_) mainWindow_->setProxy(proxyText());
  showSettingsTrouble({});
}

void App::showSettingsTrouble(const QString& text) {
  settingsTrouble_ = text;
  if (settingsWindow_) {
    settingsWindow_->showSaveTrouble(settingsTrouble_, static_cast<bool>(reloadSettings_));
  }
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

void App::SetHistory(history::Recorder* recorder) {
  history_ = recorder;
  historyQueryRunning_ = false;
  historyQueryNext_.reset();
}

void App::SetExportPathChooser(std::function<QString(const QString&)> choose) {
  chooseExportPath_ = std::move(choose);
}

void App::ShowHistoryTrouble(const std::string& reason, bool unreadable) {
  historyTrouble_ = reason;
  if (mainWindow_) {
    mainWindow_->showHistoryTrouble(FromRouterBytes(reason));
    if (const auto& row = mainWindow_->details()->shown()) queryHistory(row->Key);
  }
  if (!unreadable || askedToMoveAside_ || history_ == nullptr) return;
  askedToMoveAside_ = true;
  const bool agreed = AskDialog(
      mainWindow_.data(), QStringLiteral("History cannot be read"),
      QStringLiteral("%1\n\nKorbo can move this file aside, keeping it under a new name with "
                     "today's date, and start a new history. Nothing is deleted.")
          .arg(UpperFirst(FromRouterBytes(reason))),
      QStringLiteral("Start a new history"), QStringLiteral("Keep it as it is"));
  if (!agreed) return;
  history_->MoveAsideAndReopen([this](base::Result<std::string> moved) {
    PostToEventThread(this, [this, moved] {
      if (moved.err) {
        logf(fmt::format("ui: cannot start a new history: {}", moved.err));
        showError(moved.err);
      }
    });
  });
}

void App::queryHistory(const std::string& key) {
  if (!mainWindow_) return;
  if (history_ == nullptr) {
    mainWindow_->details()->showHistoryUnavailable(
        historyTrouble_.empty() ? QStringLiteral("it is turned off")
                                : FromRouterBytes(historyTrouble_));
    return;
  }
  // One question at a time: a round that changes the shown router many
  // times asks again once, with the newest key.
  if (historyQueryRunning_) {
    historyQueryNext_ = key;
    return;
  }
  historyQueryRunning_ = true;
  history_->Query(key, [this, key](base::Result<history::RouterHistory> h) {
    PostToEventThread(this, [this, key, h = std::move(h)] {
      historyQueryRunning_ = false;
      if (mainWindow_) {
        if (h.err) {
          const std::string why = historyTrouble_.empty() ? h.err.Text() : historyTrouble_;
          mainWindow_->details()->showHistoryUnavailable(FromRouterBytes(why));
        } else {
          mainWindow_->details()->showHistory(key, h.value);
        }
      }
      if (auto next = std::exchange(historyQueryNext_, std::nullopt)) queryHistory(*next);
    });
  });
}

namespace {

// A file name made of a router's name: no directories, no characters that
// file systems refuse.
QString fileNameOf(const QString& name) {
  QString out;
  for (QChar c : name.trimmed()) {
    const bool bad = c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c);
    out += bad ? QChar('_') : c;
  }
  while (out.startsWith('.')) out.remove(0, 1);
  return out.isEmpty() ? QStringLiteral("router") : out;
}

}  // namespace

void App::exportHistory(const std::string& key, const QString& name) {
  if (history_ == nullptr || !mainWindow_) return;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  const QString suggested = QDir(dir).filePath(fileNameOf(name) + QStringLiteral("-history.csv"));
  const QString path =
      chooseExportPath_ ? chooseExportPath_(suggested)
                        : QFileDialog::getSaveFileName(mainWindow_, QStringLiteral("Export history"),
                                                       suggested,
                                                       QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  history_->AllEvents(key, [this, path, name](base::Result<std::vector<history::Event>> events) {
    PostToEventThread(
        this, [this, path, name, events = std::move(events)] {
          base::Error err = events.err;
          if (!err) {
            const std::string csv = history::EventsCsv(ToUtf8(name), events.value);
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(csv.data(), static_cast<qint64>(csv.size())) !=
                    static_cast<qint64>(csv.size()) ||
                !file.commit()) {
              err = base::Errorf("{}", file.errorString().toStdString());
            }
          }
          if (err) {
            err = base::Wrapf(err, "cannot export the history to {}: {}", ToUtf8(path), err);
            logf(fmt::format("ui: {}", err));
            showError(err);
            return;
          }
          logf(fmt::format("ui: history of {} exported to {}", ToUtf8(name), ToUtf8(path)));
        });
  });
}

void App::updateTray() {
  if (tray_ == nullptr) return;
  const auto c = model_->counts();
  tray_->update(c.online, c.offline, c.checking, c.unknown);
}

void App::raiseMainWindow() {
  if (!mainWindow_) return;
  mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

}  // namespace korbo::ui

namespace korbo::ui {

void App::SetRouterEditing(SaveRoutersFunc save, ReloadRoutersFunc reload, RouterTestFunc test) {
  saveRouters_ = std::move(save);
  reloadRouters_ = std::move(reload);
  testRouter_ = std::move(test);
}

std::optional<size_t> App::routerIndexOf(int sourceRow) const {
  if (sourceRow < 0 || sourceRow >= model_->rowCount()) return std::nullopt;
  const std::string& key = model_->row(sourceRow).Key;
  // The rows follow the file's order; the key finds the router should the
  // two ever be a reload apart.
  const auto i = static_cast<size_t>(sourceRow);
  if (i < routers_.size() && routers_[i].Key() == key) return i;
  for (size_t j = 0; j < routers_.size(); ++j) {
    if (routers_[j].Key() == key) return j;
  }
  return std::nullopt;
}

std::optional<QString> App::saveRouterList(const std::vector<config::Router>& next,
                                           bool* offerReload) {
  *offerReload = false;
  if (!saveRouters_) return QStringLiteral("Routers cannot be saved from this window.");
  base::Error err = saveRouters_(routers_, next);
  if (!err) {
    routers_ = next;
    return std::nullopt;
  }
  logf(fmt::format("ui: routers not saved: {}", err));
  const auto* why = err.As<config::RoutersNotSaved>();
  const auto kind = why != nullptr ? why->kind : config::RoutersNotSaved::kOther;
  if (kind == config::RoutersNotSaved::kChangedOnDisk) {
    *offerReload = true;
    return QStringLiteral("%1 was changed on disk since Korbo loaded it. Reload it, then save "
                          "again: what you entered here is kept.")
        .arg(config::kRoutersFile);
  }
  if (kind == config::RoutersNotSaved::kDoesNotLoad) {
    return QStringLiteral("%1 on disk does not load, so Korbo will not overwrite it. Mend it in "
                          "an editor first.\n%2")
        .arg(config::kRoutersFile, FromRouterBytes(err.Text()));
  }
  return UpperFirst(FromRouterBytes(err.Text()));
}

bool App::raiseRouterDialog() {
  // One router dialog at a time: each edits the list as it was when opened.
  if (!routerDialog_) return false;
  routerDialog_->raise();
  routerDialog_->activateWindow();
  return true;
}

void App::openRouterDialog(RouterDialog::Mode mode, int sourceRow) {
  if (!mainWindow_) return;
  if (raiseRouterDialog()) return;
  const std::optional<size_t> at = routerIndexOf(sourceRow);
  if (mode != RouterDialog::Mode::kAdd && !at) return;
  config::Router initial;
  std::optional<size_t> self;
  if (mode != RouterDialog::Mode::kAdd) initial = routers_[*at];
  if (mode == RouterDialog::Mode::kEdit) self = at;
  const std::string originalKey = at ? routers_[*at].Key() : std::string();

  // Without a way to test (testRouter_ empty) the dialog offers no test.
  auto* dialog =
      new ui::RouterDialog(mode, initial, routers_, self, testRouter_, mainWindow_.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  routerDialog_ = dialog;
  // Where the router goes: in place when edited, after the selected one
  // when added or duplicated, else last. The original is found again by its
  // key after a reload.
  auto placeOf = [this, originalKey, at]() -> std::optional<size_t> {
    if (originalKey.empty()) return std::nullopt;
    if (at && *at < routers_.size() && routers_[*at].Key() == originalKey) return at;
    for (size_t j = 0; j < routers_.size(); ++j) {
      if (routers_[j].Key() == originalKey) return j;
    }
    return std::nullopt;
  };
  connect(dialog, &ui::RouterDialog::saveRequested, this,
          [this, dialog, mode, placeOf](const config::Router& r) {
            std::vector<config::Router> next = routers_;
            const std::optional<size_t> place = placeOf();
            if (mode == RouterDialog::Mode::kEdit) {
              if (!place) {
                dialog->showSaveProblem(
                    QStringLiteral("This router is no longer in %1.").arg(config::kRoutersFile),
                    false);
                return;
              }
              next[*place] = r;
            } else if (place) {
              next.insert(next.begin() + static_cast<std::ptrdiff_t>(*place) + 1, r);
            } else {
              next.push_back(r);
            }
            bool offerReload = false;
            if (auto problem = saveRouterList(next, &offerReload)) {
              dialog->showSaveProblem(*problem, offerReload);
              return;
            }
            logf(fmt::format("ui: router {} saved", r.LogName()));
            dialog->accept();
          });
  connect(dialog, &ui::RouterDialog::reloadRequested, this, [this, dialog, mode, placeOf] {
    if (!reloadRouters_) return;
    auto list = reloadRouters_();
    if (list.err) {
      dialog->showSaveProblem(UpperFirst(FromRouterBytes(list.err.Text())), false);
      return;
    }
    routers_ = std::move(list.value);
    const std::optional<size_t> place = placeOf();
    dialog->setRouters(routers_, mode == RouterDialog::Mode::kEdit ? place : std::nullopt);
  });
  dialog->show();
}

void App::openImportDialog() {
  if (!mainWindow_) return;
  if (raiseRouterDialog()) return;
  auto* dialog = new ImportDialog(routers_, mainWindow_.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  routerDialog_ = dialog;
  connect(dialog, &ImportDialog::addRequested, this,
          [this, dialog](const std::vector<config::Router>& added) {
            std::vector<config::Router> next = routers_;
            next.insert(next.end(), added.begin(), added.end());
            bool offerReload = false;
            if (auto problem = saveRouterList(next, &offerReload)) {
              // The preview is checked against the list as it is now.
              if (offerReload && reloadRouters_) {
                auto list = reloadRouters_();
                if (!list.err) {
                  routers_ = std::move(list.value);
                  dialog->setRouters(routers_);
                  problem = QStringLiteral("%1 was changed on disk since Korbo loaded it; it "
                                           "has been read again. Check the list and add again.")
                                .arg(config::kRoutersFile);
                }
              }
              dialog->showSaveProblem(*problem);
              return;
            }
            const std::vector<config::ImportLine> leftOut = dialog->leftOut();
            if (leftOut.empty()) {
              logf(fmt::format("ui: {} routers added", added.size()));
            } else {
              logf(fmt::format("ui: {} routers added, {} left out", added.size(),
                               leftOut.size() == 1 ? std::string("1 line")
                                                   : fmt::format("{} lines", leftOut.size())));
            }
            dialog->accept();
            // What was left out, and why, once the rest is safely saved.
            if (!leftOut.empty() && mainWindow_) {
              ShowMessageDialog(mainWindow_.data(), QStringLiteral("Routers added"),
                                ImportResultText(added.size(), leftOut));
            }
          });
  dialog->show();
}

void App::deleteRouters(const QList<int>& sourceRows) {
  if (!mainWindow_) return;
  std::vector<size_t> doomed;
  for (int row : sourceRows) {
    if (auto i = routerIndexOf(row)) doomed.push_back(*i);
  }
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  if (doomed.empty()) return;
  QStringList names;
  for (size_t i : doomed) names << QStringLiteral("“%1”").arg(FromRouterBytes(routers_[i].DisplayName()));
  constexpr int kNamed = 10;
  QString list = names.mid(0, kNamed).join(QStringLiteral(", "));
  if (names.size() > kNamed) list += QStringLiteral(" and %1 more").arg(names.size() - kNamed);
  const QString question =
      doomed.size() == 1
          ? QStringLiteral("Delete the router %1 from %2?").arg(list, config::kRoutersFile)
          : QStringLiteral("Delete %1 routers from %2: %3?")
                .arg(QString::number(doomed.size()), config::kRoutersFile, list);
  if (!AskDialog(mainWindow_.data(), QStringLiteral("Delete routers"), question,
                 QStringLiteral("Delete"), QStringLiteral("Cancel"))) {
    return;
  }
  std::vector<config::Router> next;
  next.reserve(routers_.size());
  for (size_t i = 0; i < routers_.size(); ++i) {
    if (!std::binary_search(doomed.begin(), doomed.end(), i)) next.push_back(routers_[i]);
  }
  bool offerReload = false;
  if (auto problem = saveRouterList(next, &offerReload)) {
    if (offerReload) {
      *problem = QStringLiteral("%1 was changed on disk since Korbo loaded it, so nothing was "
                                "deleted. Korbo reads the file again within seconds; try again "
                                "then.")
                     .arg(config::kRoutersFile);
    }
    ShowErrorDialog(mainWindow_.data(), *problem);
    return;
  }
  logf(fmt::format("ui: {} router(s) deleted", doomed.size()));
}

}  // namespace korbo::ui
