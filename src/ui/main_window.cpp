/*
 * Builds the main window: toolbar, trouble banners, the router table with its details panel or an
 * empty-state page, status line and footer. Rows run from the table model through the filter model
 * to the view, and rowsChanged() then picks the page and brings the details up to date. Commands
 * that concern routers leave as signals carrying row numbers of the source model, so a view index
 * is mapped through the filter first. The layout is loaded at the end of construction and written
 * back when the window closes.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "config/config.h"
#include "rows/facts.h"
#include "ui/icons.h"
#include "ui/link_label.h"
#include "ui/router_details.h"
#include "ui/router_text.h"
#include "ui/silence_mark_delegate.h"
#include "ui/theme.h"
#include "version/version.h"

namespace korbo::ui {
namespace {

constexpr int kStandardSpacing = 4;
constexpr int kToolbarCell = 32;
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 320;
// The columns shown at first fit a window of the default size, the name
// keeping the most room; figures are short. Each widens to its title when a
// font needs it.
constexpr int kDefaultWidths[RouterTableModel::kColumnCount] = {210, 120, 90,  150, 64,  100, 80,
                                                                220, 170, 140, 130, 150, 110, 190};

// The button has an icon and no text, so the tip doubles as its accessible name. A caller that
// wants another name sets it afterwards, as buildToolbar() does for the add button.
QToolButton* toolbarButton(QWidget* parent, const char* name, IconName icon, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setFixedSize(kToolbarCell, kToolbarCell);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setFocusPolicy(Qt::StrongFocus);
  SetThemedIcon(b, icon, 20);
  return b;
}

QString displayTitle() {
  // The length is passed along, so the name need not end in a null character.
  return QString::fromUtf8(version::kDisplayName.data(),
                           static_cast<qsizetype>(version::kDisplayName.size()));
}

// One line of a cell for tab-separated text.
QString flat(QString s) {
  // A tab or line break inside a cell would shift the columns or split the row where the text is
  // pasted. Each becomes one space, so "\r\n" turns into two.
  s.replace(QLatin1Char('\t'), QLatin1Char(' '));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  s.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return s;
}

}  // namespace

// Counts of zero are left out. Three routers, two online and one offline, with one passing the
// filter, give "3 routers: 2 online, 1 offline — 1 shown by the filter". An empty `shown` means
// that no filter is active; 0 is a real result and is written.
QString StatusLineText(const RouterTableModel::Counts& c, std::optional<int> shown) {
  QString text = c.total == 1 ? QStringLiteral("1 router") : QStringLiteral("%1 routers").arg(c.total);
  QStringList parts;
  if (c.online > 0) parts << QStringLiteral("%1 online").arg(c.online);
  if (c.offline > 0) parts << QStringLiteral("%1 offline").arg(c.offline);
  if (c.checking > 0) parts << QStringLiteral("%1 checking").arg(c.checking);
  if (c.unknown > 0) parts << QStringLiteral("%1 unknown").arg(c.unknown);
  if (!parts.isEmpty()) text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
  if (shown) text += QStringLiteral(" — %1 shown by the filter").arg(*shown);
  return text;
}

QString WindowTitle(int offline) {
  if (offline <= 0) return displayTitle();
  return QStringLiteral("%1 — %2 offline").arg(displayTitle()).arg(offline);
}

// The order of the steps matters. createKeyActions() comes before buildToolbar(), whose add menu
// shows addRouterAction_; the toolbar comes before the setTabOrder() calls; and applyState() and
// rowsChanged() come last because they use nearly all of the widgets. Some lambdas connected early
// read details_ and filterEntry_, which are set further down, so nothing may trigger them before
// that. The model stays the caller's, while the filter is a child of the window.
MainWindow::MainWindow(RouterTableModel* model, QString statePath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(model),
      filter_(new RouterFilterModel(model, this)),
      statePath_(std::move(statePath)) {
  setObjectName("mainWindow");
  setWindowIcon(AppIcon());

  table_ = new QTableView;
  table_->setObjectName("routerTable");
  table_->setAccessibleName(QStringLiteral("Routers"));
  // Must come before the connection to selectionModel() below: setModel() gives the view a new
  // selection model, and a connection to the earlier one would not move over.
  table_->setModel(filter_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setTabKeyNavigation(false);  // Tab leaves the table
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setIconSize(QSize(16, 16));
  // A view does not take ownership of its delegate, so the table is made its parent.
  table_->setItemDelegateForColumn(RouterTableModel::kRouter, new SilenceMarkDelegate(table_));
  table_->setSortingEnabled(true);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->verticalHeader()->hide();
  // Every row is one line high: the view then never measures rows, so its
  // cost follows the visible rows, not the router count.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One line of text plus 10 pixels. The code that holds the scroll position below reads this same
  // value as the row height.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 10);
  QHeaderView* header = table_->horizontalHeader();
  header->setObjectName("routerTableHeader");
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSortIndicatorClearable(true);  // a third click restores the file's order
  header->setSortIndicatorShown(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  header->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  // Section -1 stands for no sort column. Turning sorting on above already sorted by the header's
  // current section; this returns to the file's order until applyState() sets the saved column.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  connect(header, &QWidget::customContextMenuRequested, this, &MainWindow::showHeaderMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, &MainWindow::showRowMenu);
  // Shift+F10 opens it as the Menu key does: many laptops have no Menu key.
  auto* rowMenuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), table_);
  // Works only while the table itself has the focus, so the key opens no row menu from the filter
  // entry or the details.
  rowMenuKey->setContext(Qt::WidgetShortcut);
  connect(rowMenuKey, &QShortcut::activated, this, [this] { showRowMenu(QPoint(-1, -1)); });
  connect(table_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { ShowDetails(filter_->mapToSource(index).row()); });
  // eventFilter() then sees the table's key presses before the view does, which it needs to give
  // Return, Home, End and Copy another meaning.
  table_->installEventFilter(this);
  // Open details follow the selection.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // An invalid current index leaves the open panel as it is.
            if (!details_->isHidden() && current.isValid()) {
              ShowDetails(filter_->mapToSource(current).row());
            }
          });
  // A re-sort keeps the current router where it was on screen.
  connect(filter_, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
    const QModelIndex current = table_->currentIndex();
    anchor_ = current;
    const QRect at = current.isValid() ? table_->visualRect(current) : QRect();
    // The top edge is kept only for a row that is on screen. Otherwise anchorTop_ is empty, and
    // the handler below leaves the scroll bar alone.
    anchorTop_ = at.isValid() && table_->viewport()->rect().intersects(at)
                     ? std::optional<int>(at.top())
                     : std::nullopt;
  });
  connect(filter_, &QAbstractItemModel::layoutChanged, this, [this] {
    if (!anchorTop_ || !anchor_.isValid()) return;
    const QRect at = table_->visualRect(anchor_);
    const int rowHeight = table_->verticalHeader()->defaultSectionSize();
    if (!at.isValid() || rowHeight <= 0) return;
    QScrollBar* bar = table_->verticalScrollBar();
    // A row that stood at 52 and lands at 130 gives 78. A bar that counts pixels moves by 78; one
    // that counts rows moves by 3 when a row is 26 high. The check above keeps the division from
    // meeting a height of zero.
    const int delta = at.top() - *anchorTop_;
    if (table_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
      bar->setValue(bar->value() + delta);
    } else {
      bar->setValue(bar->value() + delta / rowHeight);
    }
  });

  details_ = new RouterDetails;
  // Esc closes the details from anywhere in the window; in the filter entry
  // it first clears the filter.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setObjectName("escapeShortcut");
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (filterEntry_->hasFocus() && !filterEntry_->text().isEmpty()) {
      filterEntry_->clear();
    } else if (!details_->isHidden()) {
      details_->Dismiss();
      // The focus may have been inside the panel that just closed, so the table takes it and the
      // keyboard goes on working on the rows.
      table_->setFocus();
    }
  });
  connect(details_, &RouterDetails::closeRequested, this, [this] {
    details_->Dismiss();
    table_->setFocus();
  });

  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setObjectName("tableSplitter");
  // The handle cannot squeeze the panel to nothing, so isHidden() alone tells whether the details
  // are open.
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(table_);
  splitter_->addWidget(details_);
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);

  createKeyActions();
  emptyState_ = buildEmptyState();
  stack_ = new QStackedWidget;
  stack_->setObjectName("rowsStack");
  stack_->addWidget(splitter_);
  stack_->addWidget(emptyState_);

  statusLine_ = new QLabel;
  statusLine_->setObjectName("statusLine");
  statusLine_->setFont(CaptionFont(statusLine_->font()));
  statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(kStandardSpacing);
  outer->addWidget(buildToolbar());
  outer->addWidget(buildConfigErrorBanner());
  // Stays hidden until ShowHistoryTrouble() brings a reason. A hidden widget takes no room in the
  // layout, so the table then has the space. The delivery banner below works the same way.
  historyBanner_ = new QLabel;
  historyBanner_->setObjectName("historyBanner");
  historyBanner_->setAccessibleName(QStringLiteral("History"));
  historyBanner_->setWordWrap(true);
  historyBanner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  historyBanner_->setFrameShape(QFrame::StyledPanel);
  historyBanner_->setMargin(6);
  historyBanner_->hide();
  outer->addWidget(historyBanner_);
  deliveryBanner_ = new QLabel;
  deliveryBanner_->setObjectName("deliveryBanner");
  deliveryBanner_->setAccessibleName(QStringLiteral("Alert delivery"));
  deliveryBanner_->setWordWrap(true);
  deliveryBanner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  deliveryBanner_->setFrameShape(QFrame::StyledPanel);
  deliveryBanner_->setMargin(6);
  deliveryBanner_->hide();
  outer->addWidget(deliveryBanner_);
  // The one item here with a stretch factor: it takes the spare height, and the bars around it
  // keep their own.
  outer->addWidget(stack_, 1);
  outer->addWidget(statusLine_);
  outer->addWidget(buildFooter());

  // In the order they stand in the toolbar.
  setTabOrder(settingsButton_, addButton_);
  setTabOrder(addButton_, filterEntry_);
  setTabOrder(filterEntry_, statusFilter_);
  setTabOrder(statusFilter_, problemsFirst_);
  setTabOrder(problemsFirst_, refreshButton_);
  setTabOrder(refreshButton_, table_);
  setTabOrder(table_, details_);

  connect(model_, &RouterTableModel::rowsChanged, this, &MainWindow::rowsChanged);
  connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::rowsChanged);
  // The filter may remove thousands of runs of rows one by one: only the
  // count it shows follows each.
  connect(filter_, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateStatusLine);
  connect(filter_, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateStatusLine);
  connect(filter_, &QAbstractItemModel::modelReset, this, &MainWindow::updateStatusLine);

  setMinimumSize(kMinWidth, kMinHeight);
  // The size for a first start; a saved geometry replaces it in applyState().
  resize(780, 480);
  // A title never cut: room for it in the header's font, and the sort arrow.
  const QFontMetrics titleMetrics(BoldFont(CaptionFont(header->font())));
  for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
    // A title 100 pixels wide asks for 132, so a default of 120 grows to 132 and one of 150 stays.
    const int title = titleMetrics.horizontalAdvance(RouterTableModel::ColumnTitle(c)) + 32;
    table_->setColumnWidth(c, std::max(kDefaultWidths[c], title));
  }
  // After the default widths, so that saved ones win. An empty path means that no layout is kept:
  // the state is a default one here, and SaveState() writes nothing.
  applyState(statePath_.isEmpty() ? WindowState{} : LoadWindowState(statePath_));
  // The model may have been filled before this window was connected to it, so the page, the status
  // line and the title are set once by hand.
  rowsChanged();
}

void MainWindow::createKeyActions() {
  // One action per key, on the window: it works wherever the focus is in the
  // window, and a menu offering the same command shows this very action, so
  // no second shortcut can ever make a key ambiguous.
  auto keyAction = [this](const char* name, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    return action;
  };
  // F5 is the usual key for "check again"; Ctrl+, opens the settings.
  QAction* refresh =
      keyAction("refreshAction", QStringLiteral("Check all routers now"), Qt::Key_F5);
  connect(refresh, &QAction::triggered, this, &MainWindow::refreshRequested);
  QAction* settings = keyAction("settingsAction", QStringLiteral("Settings"),
                                QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
  addRouterAction_ = keyAction("addRouterAction", QStringLiteral("Add router…"), QKeySequence::New);
  // The current row goes along as a source row, or -1 when there is none.
  connect(addRouterAction_, &QAction::triggered, this,
          [this] { emit addRouterRequested(currentSourceRow()); });
  QAction* find = keyAction("findAction", QStringLiteral("Filter routers"), QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] {
    filterEntry_->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces the filter instead of adding to it.
    filterEntry_->selectAll();
  });
  // Ctrl+Q quits from either window, as closing the main window does.
  QAction* quit =
      keyAction("quitAction", QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);
  // Goes through close(), so that closeEvent() emits closing() and saves the layout.
  connect(quit, &QAction::triggered, this, &QWidget::close);
}

QWidget* MainWindow::buildToolbar() {
  auto* toolbar = new QWidget;
  toolbar->setObjectName("toolbar");
  // Created first but placed last in the layout. Tab would follow the order of creation; the
  // setTabOrder() calls in the constructor make it follow the layout.
  refreshButton_ = toolbarButton(toolbar, "refreshButton", IconName::kRefresh,
                                 QStringLiteral("Check all routers now (F5)"));
  connect(refreshButton_, &QToolButton::clicked, this, &MainWindow::refreshRequested);
  settingsButton_ =
      toolbarButton(toolbar, "settingsButton", IconName::kGear, QStringLiteral("Settings"));
  connect(settingsButton_, &QToolButton::clicked, this, &MainWindow::settingsRequested);

  addButton_ = toolbarButton(toolbar, "addRouterButton", IconName::kPlus,
                             QStringLiteral("Add a router (Ctrl+N)"));
  addButton_->setAccessibleName(QStringLiteral("Add router"));
  // A click adds one router; the arrow offers adding several at once.
  addButton_->setPopupMode(QToolButton::MenuButtonPopup);
  // Needs addRouterAction_, so createKeyActions() must have run by now.
  addButton_->setMenu(addMenu(addButton_));
  connect(addButton_, &QToolButton::clicked, this,
          [this] { emit addRouterRequested(currentSourceRow()); });

  filterEntry_ = new QLineEdit(toolbar);
  filterEntry_->setObjectName("filterRouters");
  filterEntry_->setAccessibleName(QStringLiteral("Filter routers"));
  filterEntry_->setPlaceholderText(QStringLiteral("Filter routers (Ctrl+F)"));
  filterEntry_->setClearButtonEnabled(true);
  filterEntry_->setMaximumWidth(320);
  // Lets eventFilter() handle Esc and Down in the entry.
  filterEntry_->installEventFilter(this);
  connect(filterEntry_, &QLineEdit::textChanged, this, [this](const QString& text) {
    filter_->SetText(text);
    // Called here as well as on inserted and removed rows: a text that matches every router moves
    // no row, yet the status line still has to say how many are shown, and drop that again once
    // the text is cleared.
    updateStatusLine();
  });

  // By the last completed check, so that rows stay put while a round runs.
  statusFilter_ = new QComboBox(toolbar);
  statusFilter_->setObjectName("statusFilter");
  statusFilter_->setAccessibleName(QStringLiteral("Filter by status"));
  statusFilter_->setToolTip(
      QStringLiteral("Show routers by their last check: Problems are those offline, with a failed "
                     "power supply, with CPU load or temperature at or over its alert threshold, "
                     "or never checked"));
  // The filter's value is stored with the entry, and the handler reads it from there, so the
  // entries can change places without changing what they select.
  statusFilter_->addItem(QStringLiteral("All"), int(StatusFilter::kAll));
  statusFilter_->addItem(QStringLiteral("Problems"), int(StatusFilter::kProblems));
  statusFilter_->addItem(QStringLiteral("Offline"), int(StatusFilter::kOffline));
  statusFilter_->addItem(QStringLiteral("Online"), int(StatusFilter::kOnline));
  statusFilter_->setFocusPolicy(Qt::StrongFocus);
  // Connected after the entries are in: the first addItem() selects index 0, which would otherwise
  // already run the handler.
  connect(statusFilter_, &QComboBox::currentIndexChanged, this, [this](int index) {
    filter_->SetStatusFilter(static_cast<StatusFilter>(statusFilter_->itemData(index).toInt()));
    updateStatusLine();
  });

  problemsFirst_ = new QToolButton(toolbar);
  problemsFirst_->setObjectName("problemsFirst");
  problemsFirst_->setText(QStringLiteral("Problems first"));
  problemsFirst_->setToolTip(
      QStringLiteral("Show at the top the routers whose last check failed, whose power supply "
                     "failed, or whose CPU load or temperature is at or over its alert threshold"));
  problemsFirst_->setCheckable(true);
  problemsFirst_->setFocusPolicy(Qt::StrongFocus);
  // toggled and not clicked, because applyState() sets the button with setChecked(), and the
  // filter has to follow that too.
  connect(problemsFirst_, &QToolButton::toggled, this,
          [this](bool on) { filter_->SetProblemsFirst(on); });

  auto* layout = new QHBoxLayout(toolbar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kStandardSpacing);
  layout->addWidget(settingsButton_);
  layout->addWidget(addButton_);
  layout->addWidget(filterEntry_, 1);
  layout->addWidget(statusFilter_);
  layout->addWidget(problemsFirst_);
  // The filter entry stops growing at 320 pixels. This stretch takes the width left over and keeps
  // the refresh button at the far end.
  layout->addStretch(0);
  layout->addWidget(refreshButton_);
  return toolbar;
}

QWidget* MainWindow::buildFooter() {
  footer_ = new LinkLabel(QString::fromStdString(version::FooterText()));
  footer_->setObjectName("footer");
  footer_->setAlignment(Qt::AlignCenter);
  QFont f = CaptionFont(footer_->font());
  f.setItalic(true);
  footer_->setFont(f);
  footer_->OnTapped = [this] { emit websiteRequested(); };

  // The stretches on both sides keep the label at the width of its text. Without them it would
  // fill the row, and a click beside the text would count as one on the link.
  auto* centre = new QWidget;
  auto* layout = new QHBoxLayout(centre);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(footer_);
  layout->addStretch(1);
  return centre;
}

// No value clears the tooltip and the accessible description as well, so an earlier address does
// not linger there.
void MainWindow::SetWebsite(std::optional<QUrl> url) {
  website_ = url;
  footer_->URL = url;
  footer_->setToolTip(url ? url->toString() : QString());
  footer_->setAccessibleDescription(url ? url->toString() : QString());
}

QFrame* MainWindow::buildConfigErrorBanner() {
  configErrorBanner_ = new QFrame;
  configErrorBanner_->setObjectName("configErrorBanner");
  configErrorBanner_->setAccessibleName(QStringLiteral("Configuration error"));
  configErrorBanner_->setFrameShape(QFrame::StyledPanel);
  configErrorLabel_ = new QLabel(configErrorBanner_);
  configErrorLabel_->setObjectName("configErrorLabel");
  configErrorLabel_->setWordWrap(true);
  configErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* open = new QPushButton(QStringLiteral("Open configuration folder"), configErrorBanner_);
  open->setObjectName("configErrorButton");
  SetThemedIcon(open, IconName::kFolder, 16);
  connect(open, &QPushButton::clicked, this, &MainWindow::openConfigDirRequested);

  // The reason above the button: a long parse error keeps the whole width
  // of a narrow window.
  auto* layout = new QVBoxLayout(configErrorBanner_);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(6);
  layout->addWidget(configErrorLabel_);
  layout->addWidget(open, 0, Qt::AlignLeading);
  styleConfigErrorBanner();
  configErrorBanner_->hide();
  return configErrorBanner_;
}

// An empty reason hides the banner, so the unfinished sentence set just before is not seen.
// ShowDeliveryTrouble() and ShowHistoryTrouble() keep the same rule.
void MainWindow::ShowConfigError(const QString& reason) {
  configErrorLabel_->setText(QStringLiteral("The configuration could not be reloaded: %1").arg(reason));
  configErrorBanner_->setVisible(!reason.isEmpty());
}

void MainWindow::ShowDeliveryTrouble(const QString& text) {
  deliveryBanner_->setText(text);
  deliveryBanner_->setVisible(!text.isEmpty());
}

void MainWindow::ShowHistoryTrouble(const QString& reason) {
  historyBanner_->setText(QStringLiteral("History is not being kept: %1").arg(reason));
  historyBanner_->setVisible(!reason.isEmpty());
}

// Apart from the builder because changeEvent() runs it again when the palette changes.
void MainWindow::styleConfigErrorBanner() { StyleTroubleFrame(configErrorBanner_); }

QWidget* MainWindow::buildEmptyState() {
  auto* box = new QWidget;
  box->setObjectName("emptyState");
  auto* label = new QLabel(
      QString("No routers configured yet. Add your devices to %1 and they will appear here "
              "automatically.")
          .arg(config::kRoutersFile),
      box);
  label->setObjectName("emptyLabel");
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  auto* button = new QPushButton(QStringLiteral("Open configuration folder"), box);
  button->setObjectName("emptyButton");
  SetThemedIcon(button, IconName::kFolder, 16);
  connect(button, &QPushButton::clicked, this, &MainWindow::openConfigDirRequested);

  auto* add = new QPushButton(QStringLiteral("Add router…"), box);
  add->setObjectName("emptyAddButton");
  SetThemedIcon(add, IconName::kPlus, 16);
  // This page shows only while the list is empty, so there is no current router to send along.
  connect(add, &QPushButton::clicked, this, [this] { emit addRouterRequested(-1); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kStandardSpacing);
  buttons->addWidget(add);
  buttons->addWidget(button);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(kStandardSpacing);
  layout->addWidget(label);
  layout->addLayout(buttons);
  layout->addStretch(1);
  return box;
}

// All three get the thresholds in one call, so that the table, the Problems filter and the details
// go by the same values.
void MainWindow::SetAlerts(const config::Alerts& alerts) {
  model_->SetAlerts(alerts);
  filter_->SetAlerts(alerts);
  details_->SetAlerts(alerts);
}

void MainWindow::SetProxy(const QString& proxy) {
  proxy_ = proxy;
  // The panel learns the proxy only through ShowRow(), so an open one is shown again with the row
  // it already has.
  if (details_->shown()) details_->ShowRow(*details_->shown(), proxy_);
}

// The total and the counts by state come from the model, so filtering does not change them; only
// the "shown by the filter" part comes from the filter. The window title takes its offline count
// from the same figures, so the two agree.
void MainWindow::updateStatusLine() {
  const RouterTableModel::Counts counts = model_->counts();
  std::optional<int> shown;
  if (filter_->filtering()) shown = filter_->rowCount();
  statusLine_->setText(StatusLineText(counts, shown));
  statusLine_->setVisible(counts.total > 0);
  setWindowTitle(WindowTitle(counts.offline));
}

void MainWindow::rowsChanged() {
  // Goes by the model's total and not by the filtered rows: a filter that matches nothing leaves
  // the table in place, and the empty page is kept for a list without routers.
  stack_->setCurrentWidget(model_->counts().total == 0 ? emptyState_ : splitter_);
  updateStatusLine();

  // The details follow their router: same place in the list, or wherever a
  // router of the same name and address went.
  if (const auto& shownRow = details_->shown()) {
    const auto& list = model_->rows();
    const rows::Row* next = nullptr;
    for (const rows::Row& r : list) {
      if (r.Name == shownRow->Name && r.Address == shownRow->Address) {
        next = &r;
        break;
      }
    }
    // A router whose name or address was changed is not found either, so the panel closes for it
    // as for a deleted one.
    if (next == nullptr) {
      details_->Dismiss();
    } else if (!(*next == *shownRow)) {
      // Reached only when the new row differs from the one shown, so a check that changed nothing
      // does not disturb the panel.
      details_->ShowRow(*next, proxy_);
    }
  }
}

void MainWindow::ShowDetails(int sourceRow) {
  // Also covers the -1 of currentSourceRow(), for instance when Return is pressed with no current
  // row.
  if (sourceRow < 0 || sourceRow >= model_->rowCount()) return;
  // Has to be read before ShowRow(), which brings the panel up. Sizes are set only on opening;
  // moving on to another router keeps the width the user dragged.
  const bool opening = details_->isHidden();
  details_->ShowRow(model_->row(sourceRow), proxy_);
  if (opening) {
    // Wide enough for an address and a line of error, never more than half.
    const int total = splitter_->width();
    // A splitter 780 wide gives the panel 360 and the table 420; one of 600 gives each 300.
    const int panel = std::min(360, total / 2);
    splitter_->setSizes({total - panel, panel});
  }
}

int MainWindow::currentSourceRow() const {
  const QModelIndex current = table_->currentIndex();
  if (!current.isValid()) return -1;
  // Sorting and filtering make a row's place on screen differ from its place in the model, and the
  // signals and model_->row() need the latter.
  return filter_->mapToSource(current).row();
}

QString MainWindow::SelectedText() const {
  QModelIndexList selected = table_->selectionModel()->selectedRows();
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<int> columns;
  for (int v = 0; v < RouterTableModel::kColumnCount; ++v) {
    const int c = table_->horizontalHeader()->logicalIndex(v);
    if (!table_->isColumnHidden(c)) columns.push_back(c);
  }
  QStringList lines;
  for (const QModelIndex& index : selected) {
    const rows::Row& r = model_->row(filter_->mapToSource(index).row());
    QStringList cells;
    for (int c : columns) cells << flat(RouterTableModel::FullText(r, c));
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void MainWindow::copySelection() {
  const QString text = SelectedText();
  // Without a selection the clipboard keeps what it holds.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

namespace {

// Shows the key that does the same in the window, without a second shortcut
// competing with the window's own (only the open menu listens).
void hintShortcut(QAction* action, const QKeySequence& key) {
  action->setShortcut(key);
  action->setShortcutContext(Qt::WidgetShortcut);
}

}  // namespace

// Serves as the drop-down of the toolbar button and as the source of the add commands in
// RowMenu(), so both places offer the same ones. The shared action belongs to the window and
// outlives the menu, while "Add several…" is a child of the menu and goes with it.
QMenu* MainWindow::addMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("addMenu");
  // The window's own action: the menu shows its key without a second shortcut.
  menu->addAction(addRouterAction_);
  QAction* several = menu->addAction(QStringLiteral("Add several…"));
  several->setObjectName("addSeveralAction");
  connect(several, &QAction::triggered, this, &MainWindow::addSeveralRequested);
  return menu;
}

QList<int> MainWindow::selectedSourceRows() const {
  QModelIndexList selected = table_->selectionModel()->selectedRows();
  // Sorted by place on screen before the mapping, so the result is in screen order and not
  // ascending: the two top rows of a sorted table may give {5, 2}.
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QList<int> out;
  for (const QModelIndex& index : selected) out << filter_->mapToSource(index).row();
  // A row can be current without being selected. The result is empty only when there is no current
  // row either.
  if (out.isEmpty() && currentSourceRow() >= 0) out << currentSourceRow();
  return out;
}

QMenu* MainWindow::RowMenu(int sourceRow, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("rowMenu");
  if (sourceRow < 0 || sourceRow >= model_->rowCount()) {
    // The add menu is made a child of `menu`, so the actions borrowed from it live as long as the
    // menu that shows them. The same holds at the end of this method.
    menu->addActions(addMenu(menu)->actions());
    return menu;
  }
  // The copy commands below capture strings made from this row, so they give what it held when the
  // menu was built, even if a check changes it while the menu is open.
  const rows::Row row = model_->row(sourceRow);
  QAction* copyAddress = menu->addAction(QStringLiteral("Copy address"));
  connect(copyAddress, &QAction::triggered, this, [address = FromRouterBytes(row.Address)] {
    QApplication::clipboard()->setText(address);
  });
  QAction* copyError = menu->addAction(QStringLiteral("Copy error"));
  copyError->setEnabled(!row.Error.empty());
  connect(copyError, &QAction::triggered, this, [error = FromRouterBytes(row.Error)] {
    QApplication::clipboard()->setText(error);
  });
  const QString url = QString::fromStdString(rows::WebPageURL(row));
  QAction* web = menu->addAction(QStringLiteral("Open web page"));
  web->setEnabled(!url.isEmpty());
  web->setToolTip(url);
  web->setData(url);
  connect(web, &QAction::triggered, this, [this, url] { emit openURLRequested(QUrl(url)); });
  // Muting and deleting act on every selected router when the clicked one
  // is among them.
  QList<int> targets = selectedSourceRows();
  // A row outside the selection is acted on alone: with rows 2 and 5 selected, a menu on row 7
  // gets {7}.
  if (!targets.contains(sourceRow)) targets = {sourceRow};
  menu->addSeparator();
  addMuteActions(menu, targets);
  menu->addSeparator();
  // From here, details, edit and duplicate take only the clicked router, however many are
  // selected; Delete goes back to `targets`.
  QAction* details = menu->addAction(QStringLiteral("Show details"));
  connect(details, &QAction::triggered, this, [this, sourceRow] { ShowDetails(sourceRow); });
  menu->addSeparator();
  QAction* edit = menu->addAction(QStringLiteral("Edit…"));
  edit->setObjectName("editRouterAction");
  hintShortcut(edit, QKeySequence(Qt::Key_F2));
  connect(edit, &QAction::triggered, this, [this, sourceRow] { emit editRouterRequested(sourceRow); });
  QAction* duplicate = menu->addAction(QStringLiteral("Duplicate…"));
  duplicate->setObjectName("duplicateRouterAction");
  connect(duplicate, &QAction::triggered, this,
          [this, sourceRow] { emit duplicateRouterRequested(sourceRow); });
  QAction* remove = menu->addAction(
      targets.size() > 1 ? QStringLiteral("Delete %1 routers").arg(targets.size())
                         : QStringLiteral("Delete"));
  remove->setObjectName("deleteRoutersAction");
  hintShortcut(remove, QKeySequence::Delete);
  connect(remove, &QAction::triggered, this,
          [this, targets] { emit deleteRoutersRequested(targets); });
  menu->addSeparator();
  menu->addActions(addMenu(menu)->actions());
  return menu;
}

// Muting is offered for all targets, unmuting only for those among them that are muted, and not at
// all if none is. Three targets with one muted give "Mute alerts of 3 routers for…" and "Unmute
// alerts".
void MainWindow::addMuteActions(QMenu* menu, const QList<int>& targets) {
  QMenu* mute = menu->addMenu(
      targets.size() > 1 ? QStringLiteral("Mute alerts of %1 routers for…").arg(targets.size())
                         : QStringLiteral("Mute alerts for…"));
  mute->setObjectName("muteMenu");
  const std::pair<MuteFor, const char*> durations[] = {
      {MuteFor::kOneHour, "muteHourAction"},
      {MuteFor::kEightHours, "muteEightHoursAction"},
      {MuteFor::kUntilTomorrow, "muteTomorrowAction"},
      {MuteFor::kUntilUnmuted, "muteUntilUnmutedAction"}};
  for (const auto& [duration, name] : durations) {
    QAction* a = mute->addAction(MuteForText(duration));
    a->setObjectName(name);
    // The capture makes a named copy of the duration, because before C++20 a lambda could not
    // capture a structured binding directly.
    connect(a, &QAction::triggered, this,
            [this, targets, duration = duration] { emit muteRequested(targets, duration); });
  }
  QList<int> muted;
  for (int i : targets) {
    // A router that is silent for another reason than a mute is not counted.
    if (model_->row(i).Silenced.Why == rows::Silence::kMuted) muted << i;
  }
  if (muted.isEmpty()) return;
  QAction* unmute = menu->addAction(
      muted.size() > 1 ? QStringLiteral("Unmute alerts of %1 routers").arg(muted.size())
                       : QStringLiteral("Unmute alerts"));
  unmute->setObjectName("unmuteAction");
  connect(unmute, &QAction::triggered, this, [this, muted] { emit unmuteRequested(muted); });
}

void MainWindow::showRowMenu(const QPoint& pos) {
  QModelIndex index = table_->indexAt(pos);
  if (!index.isValid()) index = table_->currentIndex();  // the Menu key
  if (!index.isValid()) return;
  const int sourceRow = filter_->mapToSource(index).row();
  QMenu* menu = RowMenu(sourceRow, this);
  // popup() returns while the menu is still open, so the menu cannot be a local object. It deletes
  // itself on closing, together with its submenus.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Opens at the middle of the cell and not at `pos`, since a menu called up by key has no pointer
  // position to go by.
  menu->popup(table_->viewport()->mapToGlobal(table_->visualRect(index).center()));
}

void MainWindow::showHeaderMenu(const QPoint& pos) {
  auto* menu = new QMenu(this);
  menu->setObjectName("columnMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
    QAction* a = menu->addAction(RouterTableModel::ColumnTitle(c));
    a->setCheckable(true);
    a->setChecked(!table_->isColumnHidden(c));
    a->setEnabled(c != RouterTableModel::kRouter);  // the name always stays
    // Connected after setChecked(), so that building the menu does not itself show or hide a
    // column.
    connect(a, &QAction::toggled, this, [this, c](bool on) { table_->setColumnHidden(c, !on); });
  }
  menu->addSeparator();
  QAction* fileOrder = menu->addAction(QStringLiteral("Sort in file order"));
  connect(fileOrder, &QAction::triggered, this,
          [this] { table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });
  menu->popup(table_->horizontalHeader()->mapToGlobal(pos));
}

// Gives some keys in the table and the filter entry another meaning. Returning true ends the
// event, so the widget does not act on the same key again; other events go on to it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == table_) {
      // The view's own copy would take just the text of the current cell; this one takes the
      // selected rows.
      if (key->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
      }
      // Ending the event here keeps the view from also emitting `activated`, which opens the
      // details too.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        ShowDetails(currentSourceRow());
        return true;
      }
      // Without a current row, Delete and F2 are not handled here and go on to the view.
      if (key->matches(QKeySequence::Delete) && currentSourceRow() >= 0) {
        emit deleteRoutersRequested(selectedSourceRows());
        return true;
      }
      if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier &&
          currentSourceRow() >= 0) {
        emit editRouterRequested(currentSourceRow());
        return true;
      }
      // Home and End go to the first and last router, not the first and
      // last column: rows are what is selected here.
      if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
          key->modifiers() == Qt::NoModifier) {
        const int row = key->key() == Qt::Key_Home ? 0 : filter_->rowCount() - 1;
        if (row >= 0) {
          // The current column is kept, so the table does not jump sideways. Without a current
          // index the column is -1, which becomes 0.
          const int column = std::max(0, table_->currentIndex().column());
          const QModelIndex target = filter_->index(row, column);
          // Drops the earlier selection and selects the whole target row, as a plain click on it
          // would.
          table_->selectionModel()->setCurrentIndex(
              target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
          table_->scrollTo(target);
        }
        return true;
      }
    } else if (watched == filterEntry_ && key->key() == Qt::Key_Escape &&
               !filterEntry_->text().isEmpty()) {
      filterEntry_->clear();
      return true;
    } else if (watched == filterEntry_ && key->key() == Qt::Key_Down) {
      table_->setFocus(Qt::TabFocusReason);
      // A current row is kept. Otherwise the first one becomes current, so that the arrow keys and
      // Return have a row to start from.
      if (!table_->currentIndex().isValid() && filter_->rowCount() > 0) {
        table_->setCurrentIndex(filter_->index(0, 0));
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    // The banner's style, the model and an open panel each have to be told of new colours. The
    // panel is shown again with the row it already has.
    styleConfigErrorBanner();
    model_->PaletteChanged();
    if (details_->shown()) details_->ShowRow(*details_->shown(), proxy_);
  }
  QWidget::changeEvent(event);
}

WindowState MainWindow::state() const {
  WindowState s;
  // Every column goes into exactly one of the two lists. applyState() relies on this to tell a
  // column the user hid from one the file does not know.
  for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
    (table_->isColumnHidden(c) ? s.hidden : s.columns).push_back(c);
    // A hidden column reports a width of 0, which is not stored; it starts from its default width
    // next time.
    if (table_->columnWidth(c) > 0) s.widths[c] = table_->columnWidth(c);
  }
  s.sortColumn = filter_->SortKey();
  s.descending = filter_->SortKeyOrder() == Qt::DescendingOrder;
  s.problemsFirst = filter_->ProblemsFirst();
  s.geometry = saveGeometry();
  return s;
}

void MainWindow::applyState(const WindowState& s) {
  auto has = [](const std::vector<int>& list, int c) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
    // A column the state does not name (newer than the file) takes its default.
    const bool shown =
        has(s.columns, c) || (!has(s.hidden, c) && c < RouterTableModel::kDefaultColumns);
    // The name column stays visible even if the state lists it as hidden: its entry in the header
    // menu is disabled, so the user could not bring it back.
    table_->setColumnHidden(c, !shown && c != RouterTableModel::kRouter);
    if (auto it = s.widths.find(c); it != s.widths.end()) table_->setColumnWidth(c, it->second);
  }
  // With sorting enabled the view follows the indicator, so this sorts the rows as a click on the
  // header would.
  table_->horizontalHeader()->setSortIndicator(
      s.sortColumn, s.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  problemsFirst_->setChecked(s.problemsFirst);
  // Without a saved geometry the window keeps the default size set in the constructor.
  if (!s.geometry.isEmpty()) restoreGeometry(s.geometry);
}

QString MainWindow::SaveState() const {
  if (statePath_.isEmpty()) return {};
  return SaveWindowState(statePath_, state());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Sent before the layout is saved and before the event is passed on, so listeners run while the
  // window is still open.
  emit closing();
  (void)SaveState();  // losing the layout is no reason to keep the window open
  QWidget::closeEvent(event);
}

}  // namespace korbo::ui
