#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/row.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "ui/settings_controller.h"
#include "ui/silence_text.h"

class QApplication;

namespace korbo::ui {

class HistoryController;
class MainWindow;
class RouterListEditor;
class SettingsController;
class SettingsWindow;
class RouterTableModel;
class Theme;
class TrayIcon;

/// Mutes the alerts of the routers `keys` (config::Router::Key) for
/// `duration`, or ends their mutes; an error is shown as it is.
using MuteFunc = std::function<base::Error(const std::vector<std::string>& keys, MuteFor duration)>;
using UnmuteFunc = std::function<base::Error(const std::vector<std::string>& keys)>;

/// Shows a directory in the desktop's file manager.
using OpenFolderFunc = std::function<base::Error(const std::string& dir)>;

/// The user interface's wiring: owns the main window, the settings window,
/// the table's model, the tray icon and the theme, and connects them to the
/// classes that do the work (SettingsController, RouterListEditor,
/// HistoryController). Everything runs on the Qt event thread, except the
/// row subscription callback, which only queues a render there.
class App : public QObject {
  Q_OBJECT
 public:
  /// `New`: fails with "ui: App is required" / "ui: Provider is required".
  /// `cfg` may be null; empty paths are derived from cfg->Dir; empty
  /// functions take their defaults.
  static base::Result<std::unique_ptr<App>> New(QApplication* app, const config::Config* cfg,
                                                rows::StatusProvider* provider,
                                                std::string configDir, std::string settingsPath,
                                                std::string routersPath, SaveFunc saveSettings,
                                                OpenFolderFunc openFolder, base::LogFunc logf);
  ~App() override;

  void Show();
  void ShowSettings();
  void Refresh();
  /// Installs a configuration reloaded from disk (null: re-apply the current).
  /// A configuration given hides the configuration error banner.
  void ApplyConfig(const config::Config* cfg);
  /// Shows, under the toolbar, that the configuration files could not be
  /// reloaded and why, until the next configuration is applied.
  void ShowConfigError(const std::string& reason);
  /// Shows, under the toolbar, an alert that a webhook or the e-mail server
  /// did not take ("Alert "Router down: A" not delivered to webhook 1
  /// (host): HTTP/1.1 500 ..."); empty hides it.
  void ShowDeliveryTrouble(const std::string& text);
  QWidget* MainWindow() const;
  QWidget* SettingsWindow() const;

  /// The file in which the main window keeps its layout between runs (empty,
  /// the default: none is kept). Takes effect at Show.
  void SetWindowStatePath(std::string path) { windowStatePath_ = std::move(path); }
  /// The history side of the window: the recorder it reads, its banner.
  /// Lives as long as this App; the recorder's thread must have ended before
  /// this App goes.
  HistoryController* History() const { return history_.get(); }
  /// Editing the router list from the window: how it is saved, read again
  /// and tested (unset: the window cannot edit), the dialog open.
  RouterListEditor* Routers() const { return routers_.get(); }
  /// The window's working copy of the settings: how its Reload reads
  /// settings.json, what is in force. Lives as long as this App.
  SettingsController* Settings() const { return settings_.get(); }
  /// How the row menu's "Mute alerts for…" and "Unmute alerts" reach the
  /// alerts (unset: they do nothing). A failure is shown in an error dialog.
  void SetMuting(MuteFunc mute, UnmuteFunc unmute);

  /// The tray icon, once the main window has been shown.
  TrayIcon* Tray() const { return tray_; }

  /// The table's model, which holds the rows the windows show.
  RouterTableModel* Model() const { return model_; }

  // The rest (windows, controls, handlers) is the implementation's.
 private:
  struct RenderMailbox;
  App();

  void subscribe();
  void renderRows(std::vector<rows::Row> rows);
  void applyChanges(rows::RowChanges changes);
  /// The keys of the model's rows at `sourceRows`.
  std::vector<std::string> keysOf(const QList<int>& sourceRows) const;
  std::string configDirectory() const;
  std::optional<QUrl> websiteURL();
  void openWebsite();
  void openURL(const QUrl& url);
  void openConfigDir();
  void showError(const base::Error& err);
  void applyTheme(std::string_view value);
  void logf(const std::string& line) const;

  void updateTray();
  void raiseMainWindow();

  QApplication* app_ = nullptr;
  std::string windowStatePath_;
  rows::StatusProvider* provider_ = nullptr;
  std::string configDir_;
  std::string settingsPath_;
  std::string routersPath_;
  OpenFolderFunc openFolder_;
  MuteFunc mute_;
  UnmuteFunc unmute_;
  base::LogFunc logf_;
  std::function<base::Error(const QUrl&)> openURL_;
  bool pathsFromConfig_ = false;
  std::unique_ptr<Theme> theme_;

  RouterTableModel* model_ = nullptr;  // a child of this object
  QPointer<ui::MainWindow> mainWindow_;
  QPointer<ui::SettingsWindow> settingsWindow_;
  std::string configError_;      // shown while not empty
  std::string deliveryTrouble_;  // shown while not empty
  std::optional<QUrl> website_;  // the footer's link, once the main window is built

  std::function<void()> unsubscribe_;
  std::shared_ptr<RenderMailbox> mailbox_;

  std::unique_ptr<SettingsController> settings_;
  std::unique_ptr<HistoryController> history_;
  std::unique_ptr<RouterListEditor> routers_;
  TrayIcon* tray_ = nullptr;  // a child of this object
};

}  // namespace korbo::ui
