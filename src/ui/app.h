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

#include "app/provider.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"

class QApplication;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace korbo::ui {

class ElidedLabel;
class LinkLabel;
class RowView;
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
                                                app::StatusProvider* provider,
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

  // The rest (windows, controls, handlers) is the implementation's.
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class AppPeer;  // tests
  struct RenderMailbox;
  App();

  // Main window (app.cpp, main_window.cpp).
  QWidget* buildMainWindow();
  QWidget* buildToolbar();
  QWidget* buildFooter();
  QWidget* buildEmptyState();
  QWidget* buildConfigErrorBanner();
  void styleConfigErrorBanner();
  void subscribe();
  void renderRows(std::vector<app::Row> rows);
  void showRowsBox(QWidget* child);
  std::string configDirectory() const;
  std::optional<QUrl> websiteURL();
  void openWebsite();
  void openConfigDir();
  void showError(const base::Error& err);
  void applyTheme(std::string_view value);
  void logf(const std::string& line) const;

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
  app::StatusProvider* provider_ = nullptr;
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

  QPointer<QWidget> mainWindow_;
  QPointer<QWidget> settingsWindow_;
  QPointer<QToolButton> refreshButton_;
  QPointer<QToolButton> settingsButton_;
  QPointer<QWidget> toolbar_;
  QPointer<QLabel> headerRouter_, headerModel_, headerVersion_, headerUptime_;
  QPointer<LinkLabel> footer_;
  QPointer<QFrame> configErrorBanner_;
  QPointer<QLabel> configErrorLabel_;
  std::string configError_;  // shown while not empty
  QPointer<QWidget> rowsBox_;
  QPointer<QWidget> listGrid_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> emptyState_;
  QPointer<QLabel> emptyLabel_;
  QPointer<QPushButton> emptyButton_;
  std::vector<RowView> rowViews_;
  std::vector<app::Row> rows_;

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
