#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/provider.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"

class QApplication;

namespace korbo::ui {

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
  void ApplyConfig(const config::Config* cfg);
  QWidget* MainWindow() const;
  QWidget* SettingsWindow() const;

  // The rest (windows, controls, handlers) is the implementation's.
 private:
  App() = default;
};

}  // namespace korbo::ui
