#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <optional>

#include "config/config.h"
#include "history/history.h"
#include "rows/row.h"

class QLabel;
class QToolButton;

namespace korbo::ui {

class HistoryView;

/// The "Router details" panel: everything known about one router, the whole
/// error and what it most likely means, and below them the router's history.
/// It shows whatever row it is given;
/// the main window gives it the same router's row after every change.
class RouterDetails final : public QFrame {
  Q_OBJECT
 public:
  explicit RouterDetails(QWidget* parent = nullptr);

  /// Shows `row` and the panel; `proxy` is the proxy the connections go through, or empty.
  void ShowRow(const rows::Row& row, const QString& proxy);
  /// The row shown, if any.
  const std::optional<rows::Row>& shown() const { return row_; }
  /// Forgets the row and hides the panel.
  void Dismiss();
  /// The thresholds a CPU load or temperature is marked against, as is a
  /// failed power supply: in words after the figure ("psu2-state fail —
  /// failed") and in the warning colour. Shows the row again on a change.
  void SetAlerts(const config::Alerts& alerts);

  /// The value label of a field, by its caption ("Identity", "Error", ...).
  /// Its accessible name is the caption and the value ("Identity: alpha-id",
  /// "Error: none" when there is no value), kept up to date by ShowRow.
  QLabel* value(const QString& caption) const;

  /// The shown router's history (ignored when `key` is no longer shown).
  void ShowHistory(const std::string& key, const history::RouterHistory& h);
  void ShowHistoryUnavailable(const QString& reason);
  HistoryView* history() const { return history_; }

 signals:
  void closeRequested();
  /// The history of the router `key` should be shown: another router or a
  /// new check of this one.
  void historyWanted(const std::string& key);
  /// "Export history…" for the router shown.
  void exportHistoryRequested(const std::string& key, const QString& name);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* title_;
  QLabel* cause_;
  QLabel* alertsCaption_ = nullptr;  // shown with its value only while alerts are held back
  QToolButton* close_;
  HistoryView* history_;
  std::vector<std::pair<QString, QLabel*>> fields_;
  std::optional<rows::Row> row_;
  QString proxy_;
  config::Alerts alerts_;
};

}  // namespace korbo::ui
