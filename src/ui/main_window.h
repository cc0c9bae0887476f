#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

#include "config/config.h"
#include "ui/router_table_model.h"
#include "ui/silence_text.h"
#include "ui/window_state.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QFrame;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace korbo::ui {

class LinkLabel;
class RouterDetails;

/// "12 routers: 10 online, 1 offline, 1 checking", and how many the filters
/// (text and status) show when one is set.
QString StatusLineText(const RouterTableModel::Counts& counts, std::optional<int> shown);
/// "Korbo", or "Korbo — 2 offline".
QString WindowTitle(int offline);

/// The main window: toolbar with the filter, the router table with its
/// details panel, a status line and the footer; the empty state when no
/// router is configured. It shows the model it is given and asks its owner
/// for everything else through signals.
class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  /// `statePath`: the window's state file (empty: nothing kept).
  MainWindow(RouterTableModel* model, QString statePath, QWidget* parent = nullptr);

  /// The footer's link (none: the footer does nothing when clicked).
  void SetWebsite(std::optional<QUrl> url);
  /// Shows why the configuration could not be reloaded; empty hides it.
  void ShowConfigError(const QString& reason);
  /// Shows why history is not being kept; empty hides it.
  void ShowHistoryTrouble(const QString& reason);
  /// Shows an alert that could not be delivered to a webhook or by e-mail;
  /// empty hides it.
  void ShowDeliveryTrouble(const QString& text);
  /// The proxy the details panel names (empty: direct connections).
  void SetProxy(const QString& proxy);
  /// The thresholds "Problems first" lifts routers by.
  void SetAlerts(const config::Alerts& alerts);

  QTableView* table() const { return table_; }
  RouterFilterModel* filter() const { return filter_; }
  RouterDetails* details() const { return details_; }

  /// Opens the details of the router at `sourceRow` of the model.
  void ShowDetails(int sourceRow);
  /// The selected rows as tab-separated text, in the table's order, with the
  /// shown columns' whole texts.
  QString SelectedText() const;
  /// The context menu of the row at `sourceRow`, built for `exec` or tests.
  QMenu* RowMenu(int sourceRow, QWidget* parent);

  WindowState state() const;
  /// Writes the state file now; returns the reason on failure.
  QString SaveState() const;

 signals:
  void refreshRequested();
  void settingsRequested();
  void openConfigDirRequested();
  void websiteRequested();
  void openURLRequested(const QUrl& url);
  /// Router list edits: `sourceRow` of the model (-1: none selected).
  void addRouterRequested(int afterSourceRow);
  void addSeveralRequested();
  void editRouterRequested(int sourceRow);
  void duplicateRouterRequested(int sourceRow);
  void deleteRoutersRequested(const QList<int>& sourceRows);
  /// "Mute alerts for…" and "Unmute alerts" on the routers at `sourceRows`.
  void muteRequested(const QList<int>& sourceRows, korbo::ui::MuteFor duration);
  void unmuteRequested(const QList<int>& sourceRows);
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  /// The window's keyboard shortcuts, one QAction each.
  void createKeyActions();
  QWidget* buildToolbar();
  QWidget* buildFooter();
  QWidget* buildEmptyState();
  QFrame* buildConfigErrorBanner();
  void styleConfigErrorBanner();
  void applyState(const WindowState& state);
  void showHeaderMenu(const QPoint& pos);
  void showRowMenu(const QPoint& pos);
  void copySelection();
  void rowsChanged();
  void updateStatusLine();
  int currentSourceRow() const;
  /// The selected rows of the model, in the table's order.
  QList<int> selectedSourceRows() const;
  QMenu* addMenu(QWidget* parent);
  /// "Mute alerts for…" and, when one of `targets` is muted, "Unmute
  /// alerts", added to `menu`.
  void addMuteActions(QMenu* menu, const QList<int>& targets);

  RouterTableModel* model_;
  RouterFilterModel* filter_;
  QString statePath_;
  QString proxy_;
  std::optional<QUrl> website_;

  QAction* addRouterAction_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QToolButton* addButton_ = nullptr;
  QLineEdit* filterEntry_ = nullptr;
  QComboBox* statusFilter_ = nullptr;  // not kept between runs, as the text filter is not
  QToolButton* problemsFirst_ = nullptr;
  QFrame* configErrorBanner_ = nullptr;
  QLabel* configErrorLabel_ = nullptr;
  QLabel* historyBanner_ = nullptr;
  QLabel* deliveryBanner_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTableView* table_ = nullptr;
  RouterDetails* details_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QLabel* statusLine_ = nullptr;
  LinkLabel* footer_ = nullptr;
  // The current router and its place on screen before a re-sort.
  QPersistentModelIndex anchor_;
  std::optional<int> anchorTop_;
};

}  // namespace korbo::ui
