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

class QApplication;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace korbo::ui {

class ElidedLabel;
class MainWindow;
class RouterTableModel;
class Theme;

/// Persists settings (the controller's persistSettings).
using SaveFunc = std::function<base::Error(const config::Settings&)>;
/// Shows a directory in the desktop's file manager.
using OpenFolderFunc = std::function<base::Error(const std::string& dir)>;

/// The user interface: the main window, the settings window and the working
/// copy of the settings. Everything runs on the Qt event thread, except the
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
  QWidget* MainWindow() const;
  QWidget* SettingsWindow() const;

  /// The table's model, which holds the rows the windows show.
  RouterTableModel* Model() const { return model_; }

  // The rest (windows, controls, handlers) is the implementation's.
 private:
  struct RenderMailbox;
  App();

  void subscribe();
  void renderRows(std::vector<rows::Row> rows);
  void applyChanges(const rows::RowChanges& changes);
  std::string configDirectory() const;
  std::optional<QUrl> websiteURL();
  void openWebsite();
  void openURL(const QUrl& url);
  void openConfigDir();
  void showError(const base::Error& err);
  void applyTheme(std::string_view value);
  void logf(const std::string& line) const;
  QString proxyText() const;

  // Settings window (settings_window.cpp, settings_editing.cpp).
  QWidget* buildSettingsWindow();
  void closeSettingsWindow();
  void forgetSettingsWindow();
  void refreshPathLabels();
  int proxyLabelWidth() const;
  void onThemeSelected(const QString& label);
  void onIntervalSelected(const QString& label);
  // The proxy entries are committed together: on Enter, when the keyboard
  // focus leaves them, and when the settings window closes.
  void commitProxyEdits();
  std::array<QLineEdit*, 4> proxyEntries() const;
  bool isProxyEntry(const QWidget* widget) const;
  void persistSettings();
  void syncSettingsControls();
  void syncProxyControls();
  bool editing(QWidget* widget) const;
  void showPortValidity();

  QApplication* app_ = nullptr;
  rows::StatusProvider* provider_ = nullptr;
  config::Settings settings_;
  std::string configDir_;
  std::string settingsPath_;
  std::string routersPath_;
  SaveFunc saveSettings_;
  OpenFolderFunc openFolder_;
  base::LogFunc logf_;
  std::function<base::Error(const QUrl&)> openURL_;
  bool pathsFromConfig_ = false;
  std::unique_ptr<Theme> theme_;

  RouterTableModel* model_ = nullptr;  // a child of this object
  QPointer<ui::MainWindow> mainWindow_;
  QPointer<QWidget> settingsWindow_;
  std::string configError_;  // shown while not empty
  std::optional<QUrl> website_;  // the footer's link, once the main window is built

  QPointer<QComboBox> themeSelect_, intervalSelect_;
  QPointer<QLineEdit> proxyAddressEntry_, proxyPortEntry_, proxyUsernameEntry_,
      proxyPasswordEntry_;
  QPointer<ElidedLabel> routersPathLabel_, settingsPathLabel_, portMessage_;
  QPointer<QPushButton> openFolderButton_, closeButton_;
  bool syncingProxyFields_ = false;

  std::function<void()> unsubscribe_;
  std::shared_ptr<RenderMailbox> mailbox_;
};

}  // namespace korbo::ui
