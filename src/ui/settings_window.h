#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "ui/settings_controller.h"
#include "ui/theme.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;

namespace korbo::ui {

class ElidedLabel;

/// The settings window, in two pages: General (theme, refresh interval,
/// notifications, the SOCKS5 proxy and where the configuration files are)
/// and Alerts (the health alerts' thresholds, the checks that confirm a
/// router down, quiet hours, webhooks and e-mail, and a test of them). It
/// edits nothing itself: it shows the settings it is given and announces the
/// user's choices; its owner applies and saves them and hands back the
/// settings now in force. A theme or interval choice is announced at once, a
/// threshold once it is committed (Enter, an arrow step, focus leaving it);
/// the four proxy entries together, and the webhooks and e-mail together,
/// when the user commits them (Enter, focus leaving the group, closing; for
/// webhooks also removing one). Delivery settings that
/// config::Alerts::Validate refuses are said under them and not announced.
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
  /// Announces the webhooks and e-mail entered when they differ from the
  /// settings shown and pass config::Alerts::Validate; else shows why not.
  void CommitDeliveryEdits();
  /// Both of the above: what closing the window commits.
  void CommitEdits();
  /// Shows or hides "Send test alert".
  void SetTestAvailable(bool available);
  /// Ends the test under way: shows each channel's outcome and offers the
  /// button again.
  void ShowTestOutcomes(const std::vector<AlertTestOutcome>& outcomes);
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
  /// "Send test alert": try every channel of `alerts` (what is entered,
  /// valid, with at least one channel); answered by ShowTestOutcomes.
  void testRequested(const config::Alerts& alerts);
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
  /// Sizes the window to what its pages need, up to the screen's height;
  /// the pages scroll when the window is made smaller.
  void fitToContent();
  QWidget* buildAlertsPage();
  /// Tab order: the pages' controls in reading order, then Close.
  void orderFocus();

  // The webhooks and e-mail (settings_delivery.cpp).
  struct WebhookRow {
    QWidget* row = nullptr;
    QLineEdit* url = nullptr;
    QComboBox* format = nullptr;
    QToolButton* remove = nullptr;
  };
  void buildDeliveryControls(QWidget* parent);
  void addWebhookRow(const config::Webhook& hook);
  void removeWebhookRow(QWidget* row);
  void showWebhooks(const std::vector<config::Webhook>& hooks);
  void onSecurityChosen();
  void onSendTestClicked();
  /// settings_.Alerts with the webhooks and e-mail as entered (blank webhook
  /// rows left out), or only the part `part` names, normalised; or why they
  /// cannot be saved.
  enum class DeliveryPart { kAll, kWebhooks, kEmail };
  base::Result<config::Alerts> enteredAlerts(DeliveryPart part = DeliveryPart::kAll) const;
  void showDeliveryMessage(const QString& text);
  bool isDeliveryControl(const QWidget* widget) const;
  std::vector<QLineEdit*> deliveryEntries() const;
  void syncDeliveryControls();
  void showTestText(const QString& text, std::optional<Tint> tint);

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
  QLabel* quietMessage_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QScrollArea* generalScroll_ = nullptr;
  QScrollArea* alertsScroll_ = nullptr;
  QWidget* deliveryBox_ = nullptr;  // every webhook and e-mail control
  QVBoxLayout* webhookList_ = nullptr;
  std::vector<WebhookRow> webhookRows_;
  QPushButton* addWebhookButton_ = nullptr;
  QLineEdit* emailServerEntry_ = nullptr;
  QLineEdit* emailPortEntry_ = nullptr;
  QComboBox* emailSecuritySelect_ = nullptr;
  QLineEdit* emailUsernameEntry_ = nullptr;
  QLineEdit* emailPasswordEntry_ = nullptr;
  QToolButton* showEmailPassword_ = nullptr;
  QLineEdit* emailFromEntry_ = nullptr;
  QLineEdit* emailToEntry_ = nullptr;
  QLabel* deliveryMessage_ = nullptr;
  QPushButton* sendTestButton_ = nullptr;
  QLabel* testResult_ = nullptr;     // "Sending…", or why nothing was sent
  QWidget* testOutcomes_ = nullptr;  // one label per channel of the last test
  bool testing_ = false;
  // Where the focus went when the test button was disabled under it.
  QPointer<QWidget> focusWhileTesting_;
  bool syncingDelivery_ = false;
  config::EmailSecurity shownSecurity_ = config::EmailSecurity::kStartTLS;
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
