#include "ui/app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QScrollArea>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/openfolder.h"
#include "ui/error_dialog.h"
#include "ui/row_view.h"
#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {

// Carries work from other threads to the event thread while the App lives.
// Coalesces row publications from any thread: only the newest list waits, at
// most one render is queued on the event thread at a time, and renders come
// at most once per display frame, so a burst of thousands of publications
// costs a handful of redraws instead of thousands. The first change after a
// quiet spell is drawn at once.
struct App::RenderMailbox {
  static constexpr std::chrono::milliseconds kFrame{16};

  std::mutex mu;
  App* target = nullptr;  // cleared by ~App; guarded by mu
  std::optional<std::vector<app::Row>> pending;  // guarded by mu
  bool posted = false;                           // guarded by mu
  std::chrono::steady_clock::time_point lastRender;  // event thread only
  std::weak_ptr<RenderMailbox> self;

  // Any thread.
  void offer(const std::vector<app::Row>& rows) {
    std::lock_guard<std::mutex> lock(mu);
    if (target == nullptr) return;
    pending = rows;
    if (posted) return;
    posted = true;
    // Posting only enqueues an event; it calls no other component.
    QMetaObject::invokeMethod(
        target, [keep = self.lock()] { keep->schedule(); }, Qt::QueuedConnection);
  }

  // Any thread: runs `fn` with the App on the event thread, unless the App
  // is gone by then.
  void post(std::function<void(App*)> fn) {
    std::lock_guard<std::mutex> lock(mu);
    if (target == nullptr) return;
    QMetaObject::invokeMethod(
        target,
        [keep = self.lock(), fn = std::move(fn)] {
          App* app = nullptr;
          {
            std::lock_guard<std::mutex> lock(keep->mu);
            app = keep->target;
          }
          if (app != nullptr) fn(app);
        },
        Qt::QueuedConnection);
  }

  // Event thread: render now, or at the start of the next frame.
  void schedule() {
    const auto wait = lastRender + kFrame - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
      deliver();
      return;
    }
    App* app = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      app = target;
    }
    if (app == nullptr) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    QTimer::singleShot(ms, app, [keep = self.lock()] { keep->deliver(); });
  }

  // Event thread.
  void deliver() {
    std::vector<app::Row> rows;
    bool have = false;
    App* app = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (pending) {
        rows = std::move(*pending);
        pending.reset();
        have = true;
      }
      posted = false;
      app = target;
    }
    if (app == nullptr || !have) return;
    lastRender = std::chrono::steady_clock::now();
    app->renderRows(std::move(rows));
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
    std::lock_guard<std::mutex> lock(mailbox_->mu);
    mailbox_->target = nullptr;
  }
  // The subscription would otherwise outlive this object in a test or an
  // embedding; the program itself keeps its App to the end.
  if (unsubscribe_) unsubscribe_();
  delete settingsWindow_.data();
  delete mainWindow_.data();
}

base::Result<std::unique_ptr<App>> App::New(QApplication* app, const config::Config* cfg,
                                            app::StatusProvider* provider, std::string configDir,
                                            std::string settingsPath, std::string routersPath,
                                            SaveFunc saveSettings, OpenFolderFunc openFolder,
                                            base::LogFunc logf) {
  if (app == nullptr) return base::Errorf("ui: App is required");
  if (provider == nullptr) return base::Errorf("ui: Provider is required");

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

  a->mailbox_ = std::make_shared<RenderMailbox>();
  a->mailbox_->target = a.get();
  a->mailbox_->self = a->mailbox_;

  a->theme_ = std::make_unique<Theme>();
  a->applyTheme(a->settings_.Theme);
  return a;
}

void App::Show() {
  if (!mainWindow_) mainWindow_ = buildMainWindow();
  subscribe();
  mainWindow_->show();
}

void App::ShowSettings() {
  if (!settingsWindow_) settingsWindow_ = buildSettingsWindow();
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
    settings_ = cfg->Settings.Normalize();
    if (pathsFromConfig_) {
      configDir_ = cfg->Dir;
      settingsPath_ = joinPath(cfg->Dir, config::kSettingsFile);
      routersPath_ = joinPath(cfg->Dir, config::kRoutersFile);
    }
  }
  applyTheme(settings_.Theme);
  syncSettingsControls();
  refreshPathLabels();
  if (provider_ != nullptr) renderRows(provider_->Rows());
}

QWidget* App::MainWindow() const { return mainWindow_.data(); }

bool App::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == mainWindow_.data()) commitProxyEdits();
  return QObject::eventFilter(watched, event);
}

QWidget* App::SettingsWindow() const { return settingsWindow_.data(); }

void App::subscribe() {
  if (unsubscribe_ || provider_ == nullptr) return;
  std::shared_ptr<RenderMailbox> mailbox = mailbox_;
  unsubscribe_ = provider_->Subscribe(
      [mailbox](const std::vector<app::Row>& rows) { mailbox->offer(rows); });
}

void App::renderRows(std::vector<app::Row> list) {
  rows_ = std::move(list);
  const std::vector<app::Row>& rows = rows_;
  if (!rowsBox_) return;
  if (rows.empty()) {
    rowViews_.clear();
    if (listGrid_) {
      for (QWidget* w : listGrid_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
      listGrid_->updateGeometry();
    }
    showRowsBox(emptyState_);
    return;
  }
  QPointer<QWidget> old;
  if (rows.size() != rowViews_.size()) {
    auto* grid = new QWidget;
    grid->setObjectName("listGrid");
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(6);
    for (int c = 0; c < 4; ++c) layout->setColumnStretch(c, 1);
    std::vector<RowView> views;
    views.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      views.emplace_back(grid);
      auto cells = views.back().cells();
      for (int c = 0; c < 4; ++c) layout->addWidget(cells[c], static_cast<int>(i), c);
    }
    rowViews_ = std::move(views);
    old = listGrid_;
    listGrid_ = grid;
  }
  for (size_t i = 0; i < rows.size(); ++i) rowViews_[i].apply(rows[i]);
  showRowsBox(listGrid_);
  delete old.data();
}

void App::showRowsBox(QWidget* child) {
  if (child == nullptr || !rowsBox_) return;
  QLayout* layout = rowsBox_->layout();
  if (layout->count() == 1 && layout->itemAt(0)->widget() == child) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->hide();
    delete item;
  }
  layout->addWidget(child);
  child->show();
  rowsBox_->updateGeometry();
  if (scroll_) scroll_->updateGeometry();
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
    logf(fmt::format("ui: cannot open the settings folder: {}", err));
    showError(err);
    return;
  }
  // Starting a file manager and seeing whether it fails at once takes up to
  // a few seconds: not on the event thread.
  auto reportFailure = [dir](App* app, const base::Error& err) {
    app->logf(fmt::format("ui: cannot open the settings folder {}: {}", dir, err));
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
  QWidget* parent = settingsWindow_ ? settingsWindow_.data() : mainWindow_.data();
  if (parent == nullptr) return;
  ShowErrorDialog(parent, FromRouterBytes(err.Text()));
}

void App::applyTheme(std::string_view value) {
  if (theme_) theme_->Apply(value);
  // Their red frames follow the theme's error colour.
  showPortValidity();
  styleConfigErrorBanner();
}

void App::logf(const std::string& line) const {
  if (logf_) logf_(line);
}

}  // namespace korbo::ui
