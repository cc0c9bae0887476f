/*
 * Edits a list of weekly maintenance windows, each shown as a frame with seven day boxes and two
 * times. The widgets hold the values themselves: Windows() reads them back on each call, and no
 * second copy has to be kept in step. A change by the user runs update(), which works out the
 * warnings, numbers, heading, limit and tab order again, and then emits edited(). SetWindows()
 * replaces the whole list without that signal. Valid() relies on the warnings that update() has
 * set, so update() must follow any change to the blocks.
 */
#include "ui/maintenance_editor.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/icons.h"
#include "ui/router_dialog.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

// The index is also the bit number in a window's Days: bit 0 is Monday, bit 6 is Sunday.
const char* const kDayShort[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kDayLong[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};

// What a new window starts as: a common time for planned work.
constexpr config::MaintenanceWindow kNewWindow{.From = 60, .To = 180};

// Times are kept as minutes after midnight, 0 to 1439: the 60 and 180 of kNewWindow show as 01:00
// and 03:00. From 1440 on the QTime would be invalid.
QTime timeOf(int minute) { return QTime(minute / 60, minute % 60); }
int minuteOf(const QTime& t) { return t.hour() * 60 + t.minute(); }

// The time is set in the constructor, before the caller connects to timeChanged, so filling in a
// stored time doesn't count as an edit.
QTimeEdit* timeEdit(const char* name, const QString& accessible, int minute, QWidget* parent) {
  auto* e = new QTimeEdit(timeOf(minute), parent);
  e->setObjectName(name);
  e->setAccessibleName(accessible);
  e->setDisplayFormat(QStringLiteral("HH:mm"));
  e->setWrapping(true);  // up from 23:59 is 00:00
  return e;
}

}  // namespace

MaintenanceEditor::MaintenanceEditor(QWidget* parent) : QWidget(parent) {
  setObjectName("maintenanceEditor");
  toggle_ = new QToolButton(this);
  toggle_->setObjectName("maintenanceToggle");
  toggle_->setAccessibleName(QStringLiteral("Maintenance windows"));
  toggle_->setToolTip(QStringLiteral("Show or hide the maintenance windows"));
  // Not checkable: a checked tool button is drawn pressed in, which reads as
  // a button held down rather than a heading.
  toggle_->setAutoRaise(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle_->setFocusPolicy(Qt::StrongFocus);
  toggle_->setFont(BoldFont(toggle_->font()));

  body_ = new QWidget(this);
  body_->setObjectName("maintenanceBody");
  auto* about = new QLabel(
      QStringLiteral("Weekly times, in local time, when this router's alerts are held back. "
                     "It is still checked and shown."),
      body_);
  about->setObjectName("maintenanceAbout");
  about->setWordWrap(true);
  about->setFont(CaptionFont(about->font()));
  // A container of its own, so that windows added later land between the explanation and the Add
  // button.
  list_ = new QWidget(body_);
  auto* listLayout = new QVBoxLayout(list_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(6);
  add_ = new QPushButton(QStringLiteral("Add window"), body_);
  add_->setObjectName("maintenanceAdd");
  // In a dialog, a push button that is auto-default can be pressed by Enter from another field,
  // which would add windows unasked.
  add_->setAutoDefault(false);
  SetThemedIcon(add_, IconName::kPlus, 16);
  connect(add_, &QPushButton::clicked, this, [this] {
    addBlock(kNewWindow);
    // Comes before the focus and the signal, so the new block is numbered, checked and in the tab
    // order by the time listeners hear of it.
    update();
    blocks_.back().days[0]->setFocus(Qt::TabFocusReason);
    emit edited();
  });
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(add_);
  addRow->addStretch(1);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->addWidget(about);
  bodyLayout->addWidget(list_);
  bodyLayout->addLayout(addRow);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(toggle_, 0, Qt::AlignLeading);
  layout->addWidget(body_);
  // The button isn't checkable, so open_ is what remembers the state.
  connect(toggle_, &QToolButton::clicked, this, [this] { setOpen(!open_); });
  setOpen(false);
  update();
}

// Deletes the old frames at once, along with the widgets in them. It must therefore not be called
// from a handler of edited(), which can run while a box or time field in one of those frames is
// still sending its signal. The editor ends up open only if there are windows to show.
void MaintenanceEditor::SetWindows(const std::vector<config::MaintenanceWindow>& windows) {
  while (!blocks_.empty()) {
    delete blocks_.back().frame;
    blocks_.pop_back();
  }
  for (const auto& w : windows) addBlock(w);
  setOpen(!windows.empty());
  update();
}

void MaintenanceEditor::setOpen(bool open) {
  open_ = open;
  body_->setVisible(open);
  toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  toggle_->setAccessibleDescription(open ? QStringLiteral("Expanded")
                                         : QStringLiteral("Collapsed"));
}

// Only builds and connects the widgets. The caller must run update() afterwards, which gives the
// block its number, warning, hint and place in the tab order.
void MaintenanceEditor::addBlock(const config::MaintenanceWindow& window) {
  Block b;
  b.frame = new QFrame(list_);
  b.frame->setObjectName("maintenanceWindow");
  b.frame->setFrameShape(QFrame::StyledPanel);
  auto* days = new QHBoxLayout;
  days->setSpacing(2);
  for (int d = 0; d < 7; ++d) {
    auto* box = new QCheckBox(QString::fromLatin1(kDayShort[d]), b.frame);
    box->setObjectName(QStringLiteral("maintenanceDay%1").arg(d));
    box->setAccessibleName(QString::fromLatin1(kDayLong[d]));
    // The shift binds tighter than the &, so Days of 5 checks boxes 0 and 2, Monday and Wednesday.
    // Set before the connect below, so loading a window emits nothing.
    box->setChecked((window.Days >> d & 1) != 0);
    connect(box, &QCheckBox::toggled, this, [this] {
      update();
      emit edited();
    });
    days->addWidget(box);
    b.days[static_cast<size_t>(d)] = box;
  }
  days->addStretch(1);
  b.from = timeEdit("maintenanceFrom", QStringLiteral("From"), window.From, b.frame);
  b.to = timeEdit("maintenanceTo", QStringLiteral("To"), window.To, b.frame);
  for (QTimeEdit* e : {b.from, b.to}) {
    connect(e, &QTimeEdit::timeChanged, this, [this] {
      update();
      emit edited();
    });
  }
  b.remove = new QToolButton(b.frame);
  b.remove->setObjectName("maintenanceRemove");
  b.remove->setAutoRaise(true);
  b.remove->setFocusPolicy(Qt::StrongFocus);
  b.remove->setToolTip(QStringLiteral("Remove this window"));
  SetThemedIcon(b.remove, IconName::kCross, 14);
  // The frame identifies the block in the handler; an index would go stale as soon as an earlier
  // window was removed.
  QFrame* frame = b.frame;
  connect(b.remove, &QToolButton::clicked, this, [this, frame] { removeBlock(frame); });
  auto* fromLabel = new QLabel(QStringLiteral("From"), b.frame);
  fromLabel->setBuddy(b.from);
  auto* toLabel = new QLabel(QStringLiteral("to"), b.frame);
  toLabel->setBuddy(b.to);
  auto* times = new QHBoxLayout;
  times->addWidget(fromLabel);
  times->addWidget(b.from);
  times->addWidget(toLabel);
  times->addWidget(b.to);
  times->addStretch(1);
  times->addWidget(b.remove);
  b.problem = NewCaption("maintenanceProblem", b.frame);
  SetLabelTint(b.problem, Tint::kError);
  b.hint = NewCaption("maintenanceHint", b.frame);
  auto* layout = new QVBoxLayout(b.frame);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(2);
  layout->addLayout(days);
  layout->addLayout(times);
  layout->addWidget(b.problem);
  layout->addWidget(b.hint);
  list_->layout()->addWidget(b.frame);
  // A child added to a window on screen stays hidden unless told.
  b.frame->show();
  blocks_.push_back(b);
}

void MaintenanceEditor::removeBlock(QFrame* frame) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [frame](const Block& b) { return b.frame == frame; });
  if (it == blocks_.end()) return;
  // Taken before the erase, after which the same index names the window that followed: removing
  // the second of three leaves the third at index 1.
  const auto at = static_cast<size_t>(it - blocks_.begin());
  blocks_.erase(it);
  // The focus goes on to the next window's Remove, or to Add: never lost.
  QWidget* next = at < blocks_.size() ? static_cast<QWidget*>(blocks_[at].remove) : add_;
  next->setFocus(Qt::TabFocusReason);
  // Deleted later because the click comes from a button inside this frame and is still being
  // handled. Until then it is hidden, and it is already out of blocks_, so update() no longer
  // counts it.
  frame->deleteLater();
  frame->hide();
  update();
  emit edited();
}

// The reverse of what addBlock() fills in: Monday and Wednesday give 1 | 4, so Days is 5. Days
// starts from 0 here, not from the type's default.
config::MaintenanceWindow MaintenanceEditor::windowOf(const Block& b) {
  config::MaintenanceWindow w;
  w.Days = 0;
  for (size_t d = 0; d < b.days.size(); ++d) {
    if (b.days[d]->isChecked()) w.Days = static_cast<uint8_t>(w.Days | 1u << d);
  }
  w.From = minuteOf(b.from->time());
  w.To = minuteOf(b.to->time());
  return w;
}

// Includes windows that have a problem, so check Valid() before using the result.
std::vector<config::MaintenanceWindow> MaintenanceEditor::Windows() const {
  std::vector<config::MaintenanceWindow> out;
  out.reserve(blocks_.size());
  for (const Block& b : blocks_) out.push_back(windowOf(b));
  return out;
}

// Asks isHidden() and not isVisible(): when the editor is collapsed no caption is visible, and a
// window with a problem would pass as valid. An empty list is valid.
bool MaintenanceEditor::Valid() const {
  return std::all_of(blocks_.begin(), blocks_.end(),
                     [](const Block& b) { return b.problem->isHidden(); });
}

// Hides QWidget::update(), so a plain update() in this class means this recalculation and not a
// repaint.
void MaintenanceEditor::update() {
  int problems = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const Block& b = blocks_[i];
    const config::MaintenanceWindow w = windowOf(b);
    QStringList why;
    if (w.From == w.To) {
      why << QStringLiteral("From and To are the same time: a window must end at another time.");
    }
    if (w.Days == 0) why << QStringLiteral("Choose at least one day.");
    const QString problem = why.join(QLatin1Char(' '));
    if (b.problem->text() != problem) b.problem->setText(problem);
    b.problem->setHidden(problem.isEmpty());
    if (!problem.isEmpty()) ++problems;
    // A window may run past midnight: From 1320 and To 120 is 22:00 until 02:00 the next day,
    // which earns a hint and is no problem. Only equal times are refused.
    const QString hint = w.From > w.To
                             ? QStringLiteral("Runs past midnight, until %1 the next day.")
                                   .arg(b.to->time().toString(QStringLiteral("HH:mm")))
                             : QString();
    if (b.hint->text() != hint) b.hint->setText(hint);
    b.hint->setHidden(hint.isEmpty());
    // Counted from 1 by position and set anew each time, so the spoken names close up after a
    // removal.
    const QString number = QString::number(i + 1);
    b.frame->setAccessibleName(QStringLiteral("Maintenance window %1").arg(number));
    b.remove->setAccessibleName(QStringLiteral("Remove window %1").arg(number));
  }
  QString heading = QStringLiteral("Maintenance windows");
  if (!blocks_.empty()) {
    heading += problems > 0
                   ? QStringLiteral(" (%1, %2 to correct)").arg(blocks_.size()).arg(problems)
                   : QStringLiteral(" (%1)").arg(blocks_.size());
  }
  toggle_->setText(heading);
  // routers.json takes no more: a window past them could not be saved.
  const bool full = blocks_.size() >= config::kMaxMaintenanceWindows;
  add_->setEnabled(!full);
  add_->setToolTip(full ? QStringLiteral("A router has at most %1 maintenance windows.")
                              .arg(config::kMaxMaintenanceWindows)
                        : QString());
  chain();
}

// Either neighbour may be null and is then left out. Both are remembered, because the chain is
// rebuilt whenever the windows change.
void MaintenanceEditor::ChainTabOrder(QWidget* before, QWidget* after) {
  before_ = before;
  after_ = after;
  chain();
}

// Qt puts newly made widgets at the end of the focus chain, so without this a new window's fields
// would come after whatever follows the editor. The pairs are linked from front to back, as each
// call places its second widget right after its first.
void MaintenanceEditor::chain() {
  std::vector<QWidget*> order;
  if (before_) order.push_back(before_);
  order.push_back(toggle_);
  for (const Block& b : blocks_) {
    for (QCheckBox* d : b.days) order.push_back(d);
    order.push_back(b.from);
    order.push_back(b.to);
    order.push_back(b.remove);
  }
  order.push_back(add_);
  if (after_) order.push_back(after_);
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

}  // namespace korbo::ui
