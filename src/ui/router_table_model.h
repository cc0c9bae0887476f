#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "rows/row.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace korbo::ui {

/// The icon and colour that stand for a status word.
struct Indicator {
  IconName icon;
  Tint tint;
  QString word;  // "Online", "Offline", "Checking" or "Unknown"
};

/// Trimmed, any letter case: online, offline, checking; anything else Unknown.
Indicator StatusIndicator(std::string_view word);

/// Name unless blank, else Address unless blank, else "(unnamed router)";
/// the chosen text is returned untrimmed.
QString DisplayName(const rows::Row& row);

/// The routers as a table: one row per router, in the file's order. Event
/// thread.
class RouterTableModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The window state keeps columns by their titles, so a column may be
  // placed anywhere here.
  enum Column {
    kRouter,
    kModel,
    kVersion,
    kUptime,
    kCPU,          // load in percent
    kTemperature,  // the hottest sensor, °C
    // Hidden until chosen from the header's menu.
    kMemory,   // percent in use; used and total in the tooltip
    kUpdates,  // mikrotik::UpdateText
    kAddress,
    kIdentity,
    kFirmware,
    kLastChecked,
    kCheckTime,
    kReason,  // why the last check failed, in a few words (rows::Reason)
    kColumnCount
  };
  static constexpr int kDefaultColumns = 6;

  /// The Router cell's muted mark, when the row's alerts are muted or held
  /// for maintenance (no value otherwise): its words (SilenceText, also
  /// in the cell's tooltip and spoken text) and the bell-off icon, whose
  /// QIcon::Selected pixmaps suit a selected row.
  static constexpr int kSilenceTextRole = Qt::UserRole + 1;
  static constexpr int kSilenceIconRole = Qt::UserRole + 2;

  struct Counts {
    int total = 0, online = 0, offline = 0, checking = 0, unknown = 0;
  };

  explicit RouterTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  /// Shows `list`: a reset when the number of rows changes, otherwise
  /// dataChanged for the rows whose content changed.
  void SetRows(std::vector<rows::Row> list);
  /// Applies a provider's changes (see rows::RowChanges). Changes of
  /// another count that do not name every row change nothing and return
  /// false: the caller shows the provider's whole list instead.
  [[nodiscard]] bool Apply(rows::RowChanges changes);

  const std::vector<rows::Row>& rows() const { return rows_; }
  const rows::Row& row(int i) const { return rows_[static_cast<size_t>(i)]; }
  Counts counts() const { return counts_; }

  /// The heading of a column ("Router", "Model", ...).
  static QString ColumnTitle(int column);
  /// The text of one cell, as the table shows it (errors and uptimes cut).
  static QString CellText(const rows::Row& row, int column);
  /// The same cell's whole text: the full error, the full uptime.
  static QString FullText(const rows::Row& row, int column);
  /// The status word, and while a check runs what the last completed one
  /// found: "Checking; last check: Offline — The user name or password is
  /// wrong." (the explanation, else the whole error), "Checking; last check:
  /// Online", or "Checking" before any.
  static QString StatusText(const rows::Row& row);

  /// Re-tints the status icons after a theme switch.
  void PaletteChanged();

  /// The thresholds a CPU load or temperature is marked against: such a cell
  /// is painted in the warning colour and its tooltip and spoken text say so,
  /// as the Router cell's tooltip does for them and for a failed power supply.
  /// The status icon keeps its meaning. Updates every row on a change.
  void SetAlerts(const config::Alerts& alerts);
  const config::Alerts& Alerts() const { return alerts_; }
  /// What needs a look in the row's last successful check, one line each:
  /// "Power supply psu2-state: fail", "CPU load 95 % — at or over the alert
  /// threshold of 90 %", "Temperature 81 °C — at or over the alert threshold
  /// of 80 °C". Empty when nothing does.
  static QStringList Warnings(const rows::Row& row, const config::Alerts& alerts);

 signals:
  /// The rows or their statuses changed (after the model's own signals).
  void rowsChanged();

 private:
  void recount();
  /// Whether a cell stands out in the warning colour (see SetAlerts).
  bool marked(const rows::Row& r, int column) const;
  void emitChanged(const std::vector<int>& changed);

  std::vector<rows::Row> rows_;
  Counts counts_;
  std::array<QIcon, 4> icons_;  // per Tint, for the palette in use
  QIcon silenceIcon_;           // likewise
  config::Alerts alerts_;
};

/// Which routers the status filter lets through, by their last completed
/// check, so that a round in progress moves no router in or out.
enum class StatusFilter {
  kAll,
  kProblems,  // rows::IsProblem, or the router was never checked
  kOffline,   // the last check failed
  kOnline,    // the last check succeeded
};

/// Whether `row` passes `filter`; `alerts` are the thresholds Problems goes by.
bool StatusFilterAccepts(StatusFilter filter, const rows::Row& row, const config::Alerts& alerts);

/// Sorting and filtering over a RouterTableModel. Sorting by a column keeps
/// ties in the file's order; column -1 is the file's order itself. Figures
/// (CPU, temperature, memory) sort as numbers, and a router whose figure is
/// unknown, like one without an update, goes last in either direction.
/// "Problems first" puts the problems (rows::IsProblem under the alert
/// thresholds in force) on top under any order. Both go by each router's
/// last completed check, so a round under way moves no row. A row is shown
/// when it passes both the status filter and the text filter.
class RouterFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit RouterFilterModel(RouterTableModel* source, QObject* parent = nullptr);

  void SetText(const QString& text);
  QString text() const { return text_; }
  void SetStatusFilter(StatusFilter filter);
  StatusFilter StatusFilterInForce() const { return status_; }
  /// True when either filter hides anything it could.
  bool filtering() const;
  void SetProblemsFirst(bool on);
  bool ProblemsFirst() const { return problemsFirst_; }
  /// The thresholds "Problems first" and the Problems filter go by; re-sorts
  /// and re-filters on a change.
  void SetAlerts(const config::Alerts& alerts);
  const config::Alerts& Alerts() const { return alerts_; }
  /// -1: the file's order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int SortKey() const { return key_; }
  Qt::SortOrder SortKeyOrder() const { return order_; }
  /// Whether source row `left` goes before source row `right` in the order
  /// in force.
  bool Before(int left, int right) const;
  /// What `column` sorts by when it is not a number.
  static QString SortText(const rows::Row& row, int column);
  /// What a figure column sorts by: none when unknown, or when `column`
  /// holds no figure.
  static std::optional<double> Figure(const rows::Row& row, int column);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  int compare(const rows::Row& a, const rows::Row& b) const;

  RouterTableModel* source_;
  QString text_;
  StatusFilter status_ = StatusFilter::kAll;
  bool problemsFirst_ = false;
  config::Alerts alerts_;
  int key_ = -1;
  Qt::SortOrder order_ = Qt::AscendingOrder;
};

}  // namespace korbo::ui
