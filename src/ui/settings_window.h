#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace korbo::ui {

class ElidedLabel;

/// The settings window: theme, refresh interval, notifications, the health
/// alerts' thresholds, the SOCKS5 proxy and where the configuration files
/// are. It edits nothing itself: it shows the settings it is given and
/// announces the user's choices; its owner applies
/// and saves them and hands back the settings now in force. A theme or
/// interval choice is announced at once, a threshold once it is committed
/// (Enter, an arrow step, focus leaving it); the four proxy entries together,
/// when the user commits them (Enter, focus leaving the group, closing).
/// It deletes itself once closed.
class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  SettingsWindow(const config::Settings& settings, const std::string& routersPath,
                 const std::string& settingsPath, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  /// Brings the controls up to date with `settings`, leaving alone an entry
  /// that has the focus or was typed into and not committed.
  void Sync(const config::Settings& settings);
  /// Shows the two files' paths (empty: "(not known)").
  void SetPaths(const std::string& routersPath, const std::string& settingsPath);
  /// Announces the proxy entries when they differ from the settings shown.
  void CommitProxyEdits();
  /// Shows above the controls why the settings were not saved, with a
  /// Reload button when `offerReload`; an empty `text` hides both.
  void ShowSaveTrouble(const QString& text, bool offerReload);

 signals:
  void themeChosen(const std::string& value);
  void intervalChosen(int64_t seconds);
  void notifyChosen(bool on);
  /// Both thresholds as now shown, when one of them was changed.
  void alertsChosen(const config::Alerts& alerts);
  void proxyCommitted(const config::Proxy& proxy);
  void openFolderRequested();
  /// The user asks to load settings.json and put it in force.
  void reloadRequested();
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void onThemeSelected(const QString& label);
  void onIntervalSelected(const QString& label);
  void onAlertEdited();
  /// Sets the quiet hours' check and times without announcing a choice.
  void showQuietHours(const std::optional<config::QuietHours>& quiet);
  std::array<QLineEdit*, 4> proxyEntries() const;
  bool isProxyEntry(const QWidget* widget) const;
  void syncProxyControls();
  bool editing(QWidget* widget) const;
  void showPortValidity();
  void styleSaveTrouble();
  /// Fixes the window's size to what its visible content needs.
  void fitToContent();

  config::Settings settings_;  // as last shown
  // The application-wide focus watch; ended before the widgets go.
  QMetaObject::Connection focusWatch_;
  QComboBox* themeSelect_ = nullptr;
  QComboBox* intervalSelect_ = nullptr;
  QCheckBox* notifyCheck_ = nullptr;
  QSpinBox* cpuAlertSpin_ = nullptr;
  QSpinBox* temperatureAlertSpin_ = nullptr;
  QSpinBox* confirmChecksSpin_ = nullptr;
  QCheckBox* quietCheck_ = nullptr;
  QTimeEdit* quietFromEdit_ = nullptr;
  QTimeEdit* quietToEdit_ = nullptr;
  QLineEdit* proxyAddressEntry_ = nullptr;
  QLineEdit* proxyPortEntry_ = nullptr;
  QLineEdit* proxyUsernameEntry_ = nullptr;
  QLineEdit* proxyPasswordEntry_ = nullptr;
  ElidedLabel* routersPathLabel_ = nullptr;
  ElidedLabel* settingsPathLabel_ = nullptr;
  ElidedLabel* portMessage_ = nullptr;
  ElidedLabel* themeHint_ = nullptr;
  QFrame* saveTrouble_ = nullptr;
  QLabel* saveTroubleLabel_ = nullptr;
  QPushButton* reloadButton_ = nullptr;
  QPushButton* openFolderButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  bool syncingProxyFields_ = false;
};

}  // namespace korbo::ui
