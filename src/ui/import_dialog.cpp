// "Add several routers": pasted lines, shared credentials and a preview.
#include "ui/import_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "ui/router_dialog.h"
#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {

namespace {

using namespace std::chrono_literals;

// Long enough that a paste or a burst of typing is read once, short enough
// that the preview seems to follow the keys.
constexpr auto kDebounce = 150ms;

// kColumns comes last and so equals the number of columns. A new column goes before it and needs a
// header label in the same position.
enum Column { kLine, kName, kAddress, kProblem, kColumns };

QString routerCount(qsizetype n) {
  return n == 1 ? QStringLiteral("1 router") : QStringLiteral("%1 routers").arg(n);
}

QString lineCount(qsizetype n) {
  return n == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(n);
}

// The flags leave out ItemIsEditable. The item has no parent here; the table takes ownership in
// setItem().
QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

QString ImportResultText(size_t added, const std::vector<config::ImportLine>& leftOut) {
  QString text = QStringLiteral("Added %1 to %2.")
                     .arg(routerCount(static_cast<qsizetype>(added)), config::kRoutersFile);
  if (leftOut.empty()) return text;
  text += QStringLiteral(" Left out %1:").arg(lineCount(static_cast<qsizetype>(leftOut.size())));
  for (const config::ImportLine& l : leftOut) {
    QStringList what;
    if (!l.router.Name.empty()) what << FromRouterBytes(l.router.Name);
    if (!l.router.Address.empty()) what << FromRouterBytes(l.router.Address);
    text += QStringLiteral("\nLine %1").arg(l.line);
    if (!what.isEmpty()) text += QStringLiteral(" (%1)").arg(what.join(QStringLiteral(", ")));
    text += QStringLiteral(": ") + FromRouterBytes(l.problem);
  }
  return text;
}

ImportDialog::ImportDialog(std::vector<config::Router> existing, QWidget* parent)
    : QDialog(parent), existing_(std::move(existing)) {
  setObjectName("importDialog");
  setWindowTitle(QStringLiteral("Add several routers"));
  setMinimumSize(560, 480);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName("importText");
  text_->setAccessibleName(QStringLiteral("Routers, one per line"));
  text_->setPlaceholderText(QStringLiteral(
      "192.168.88.1\nBranch office,branch.example.net:8729\n\"Smith, HQ\",10.0.0.1"));
  // One router stays on one visible line, however long it is.
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab leaves the list, as everywhere else in the dialog.
  text_->setTabChangesFocus(true);
  auto* textLabel = new QLabel(QStringLiteral("&Routers, one per line"), this);
  textLabel->setBuddy(text_);
  auto* textHint = NewCaption("importTextHint", this);
  textHint->setText(
      QStringLiteral("An address, or a name, a comma and an address; lines "
                     "starting with # are skipped."));
  textHint->show();

  username_ = new QLineEdit(this);
  username_->setObjectName("importUsername");
  username_->setAccessibleName(QStringLiteral("User name"));
  password_ = new QLineEdit(this);
  password_->setObjectName("importPassword");
  password_->setAccessibleName(QStringLiteral("Password"));
  password_->setEchoMode(QLineEdit::Password);
  showPassword_ = NewShowPasswordButton(password_, this);
  showPassword_->setObjectName("importShowPassword");
  useTLS_ = new QCheckBox(QStringLiteral("Use TLS (api-ssl)"), this);
  useTLS_->setObjectName("importUseTLS");
  useTLS_->setAccessibleName(useTLS_->text());
  skipVerify_ = new QCheckBox(QStringLiteral("Skip certificate verification"), this);
  skipVerify_->setObjectName("importSkipVerify");
  skipVerify_->setAccessibleName(skipVerify_->text());
  skipWarning_ = NewSkipVerifyWarning(this);
  TieTlsBoxes(useTLS_, skipVerify_, skipWarning_);

  preview_ = new QTableWidget(0, kColumns, this);
  preview_->setObjectName("importPreview");
  preview_->setAccessibleName(QStringLiteral("Preview"));
  preview_->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Name"),
                                       QStringLiteral("Address"), QStringLiteral("Problem")});
  preview_->verticalHeader()->hide();
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setSelectionBehavior(QAbstractItemView::SelectRows);
  preview_->setWordWrap(false);
  preview_->horizontalHeader()->setSectionResizeMode(kLine, QHeaderView::ResizeToContents);
  preview_->horizontalHeader()->setStretchLastSection(true);
  // Tab moves on to the next widget instead of walking through the cells.
  preview_->setTabKeyNavigation(false);

  summary_ = new QLabel(this);
  summary_->setObjectName("importSummary");
  saveProblem_ = NewCaption("importSaveProblem", this);
  saveProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  SetLabelTint(saveProblem_, Tint::kError);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  addButton_ = buttons->addButton(QStringLiteral("Add routers"), QDialogButtonBox::AcceptRole);
  addButton_->setObjectName("importAdd");
  // Enter in the single-line fields then triggers Add, while in the list it still starts a new
  // line.
  addButton_->setDefault(true);
  // Add only announces the routers: the owner saves, then closes the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &ImportDialog::onAdd);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // A form row takes one field widget, so the password and its show button are wrapped together,
  // as are the skip box and its warning below.
  auto* passwordRow = new QWidget(this);
  auto* passwordLayout = new QHBoxLayout(passwordRow);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  passwordLayout->addWidget(password_, 1);
  passwordLayout->addWidget(showPassword_);
  auto* skipCell = new QWidget(this);
  auto* skipLayout = new QVBoxLayout(skipCell);
  skipLayout->setContentsMargins(0, 0, 0, 0);
  skipLayout->setSpacing(2);
  skipLayout->addWidget(skipVerify_);
  skipLayout->addWidget(skipWarning_);

  auto* form = new QFormLayout;
  // The buddy is passed separately from the field because they differ for the password: the row
  // holds a container, but the label's shortcut must focus the line edit inside it.
  auto addRow = [&](const QString& caption, QWidget* buddy, QWidget* field) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(buddy);
    form->addRow(label, field);
  };
  addRow(QStringLiteral("&User name"), username_, username_);
  addRow(QStringLiteral("Pass&word"), password_, passwordRow);
  form->addRow(QString(), useTLS_);
  form->addRow(QString(), skipCell);
  auto* shared = new QLabel(QStringLiteral("For every router"), this);
  shared->setFont(BoldFont(shared->font()));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(textLabel);
  layout->addWidget(text_, 2);
  layout->addWidget(textHint);
  layout->addWidget(shared);
  layout->addLayout(form);
  layout->addWidget(preview_, 3);
  layout->addWidget(summary_);
  layout->addWidget(saveProblem_);
  layout->addWidget(buttons);

  // Tab order is otherwise the order of creation, which here differs from the layout. The pairs
  // must be linked from first to last, as each call places a widget right after the previous one.
  QWidget* order[] = {text_,         username_,  password_,
                      showPassword_, useTLS_,    skipVerify_,
                      preview_,      addButton_, buttons->button(QDialogButtonBox::Cancel)};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounce);
  connect(debounce_, &QTimer::timeout, this, &ImportDialog::reparse);
  // start() restarts a timer that is already running, so the text is read 150 ms after the last
  // change and not once per key. qOverload picks the start() without arguments, which keeps the
  // interval set above.
  connect(text_, &QPlainTextEdit::textChanged, debounce_, qOverload<>(&QTimer::start));
  // The credentials change no line's problems, so they wait like typing;
  // TLS changes the default port, and so which routers are the same.
  for (QLineEdit* e : {username_, password_}) {
    connect(e, &QLineEdit::textChanged, debounce_, qOverload<>(&QTimer::start));
  }
  for (QCheckBox* b : {useTLS_, skipVerify_}) {
    connect(b, &QCheckBox::toggled, this, &ImportDialog::reparse);
  }
  // Gives the summary and the Add button their first state, for an empty list. It has to come
  // after the timer is made, since reparse() stops it.
  reparse();
  text_->setFocus();
}

// For when the saved routers change while the dialog is open. The pasted lines are checked again
// against the new list, and an earlier save problem is taken down because it no longer describes
// the current state.
void ImportDialog::SetRouters(std::vector<config::Router> existing) {
  existing_ = std::move(existing);
  saveProblem_->hide();
  reparse();
}

// Called when saving failed after addRequested. The dialog and its text stay as they are, so the
// user can try again; the next accepted Add or SetRouters() hides the message.
void ImportDialog::ShowSaveProblem(const QString& text) {
  saveProblem_->setText(text);
  saveProblem_->show();
}

void ImportDialog::changeEvent(QEvent* event) {
  // The problem cells store their red as a fixed colour, so a theme change has to rebuild the
  // rows. The null check covers a palette event that arrives before the table exists.
  if (event->type() == QEvent::PaletteChange && preview_ != nullptr) {
    RetintLabels(this);
    showLines();
  }
  QDialog::changeEvent(event);
}

// The settings shared by the pasted routers, as ParseImport needs them to judge the lines.
config::Router ImportDialog::common() const {
  config::Router r;
  r.Username = ToUtf8(username_->text());
  r.Password = ToUtf8(password_->text());
  r.UseTLS = useTLS_->isChecked();
  // A skip box that is still ticked while TLS is off must not end up in the saved router.
  r.InsecureSkipVerify = r.UseTLS && skipVerify_->isChecked();
  return r;
}

// The one place that refreshes lines_. Stopping the timer first drops a pending run, which would
// just repeat this one when a check box or onAdd() gets here before it.
void ImportDialog::reparse() {
  debounce_->stop();
  lines_ = config::ParseImport(ToUtf8(text_->toPlainText()), common(), existing_);
  showLines();
}

// Rebuilds the preview, the counts and the Add button from lines_ without parsing again, which is
// why a palette change can use it too. With 5 lines of which 2 have problems, the summary reads "3
// routers to add, 2 lines left out" and the button "Add 3 routers".
void ImportDialog::showLines() {
  qsizetype leftOut = 0;
  for (const config::ImportLine& l : lines_) leftOut += l.problem.empty() ? 0 : 1;
  const auto n = static_cast<qsizetype>(lines_.size());
  // A line with a problem is left out; it does not hold back the others.
  const qsizetype toAdd = n - leftOut;
  // One usable line is enough. onAdd() relies on this flag as well as on the button being
  // disabled.
  ready_ = toAdd > 0;

  const QColor red = ColorOf(Tint::kError, ColorsFor(palette()));
  // Painting is held back while the rows are replaced, so a long list does not flicker or repaint
  // cell by cell.
  preview_->setUpdatesEnabled(false);
  preview_->setRowCount(static_cast<int>(n));
  for (int row = 0; row < static_cast<int>(n); ++row) {
    const config::ImportLine& l = lines_[static_cast<size_t>(row)];
    auto* line = cell(QString::number(l.line));
    line->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // setItem() deletes the item that was in the cell before, so repeated calls don't pile up old
    // ones.
    preview_->setItem(row, kLine, line);
    preview_->setItem(row, kName, cell(FromRouterBytes(l.router.Name)));
    preview_->setItem(row, kAddress, cell(FromRouterBytes(l.router.Address)));
    auto* problem = cell(FromRouterBytes(l.problem));
    // The problem text can be wider than its column, and word wrap is off, so the tooltip carries
    // it in full.
    problem->setToolTip(problem->text());
    problem->setForeground(red);
    preview_->setItem(row, kProblem, problem);
  }
  preview_->setUpdatesEnabled(true);

  summary_->setText(
      QStringLiteral("%1 to add, %2 left out").arg(routerCount(toAdd), lineCount(leftOut)));
  addButton_->setText(toAdd == 0 ? QStringLiteral("Add routers")
                                 : QStringLiteral("Add ") + routerCount(toAdd));
  addButton_->setEnabled(ready_);
}

void ImportDialog::onAdd() {
  // What is on screen may be a keystroke behind the text.
  if (debounce_->isActive()) reparse();
  // Checked after the reparse above: the last keystrokes may have removed the one usable line
  // while the button was still enabled.
  if (!ready_) return;
  // A message from an earlier failed save would otherwise stay up during this attempt.
  saveProblem_->hide();
  std::vector<config::Router> routers;
  routers.reserve(lines_.size());
  // Filled anew on each attempt and complete before the signal goes out, so a slot that runs
  // directly finds the list that belongs to these routers.
  leftOut_.clear();
  for (const config::ImportLine& l : lines_) {
    if (l.problem.empty()) {
      routers.push_back(l.router);
    } else {
      leftOut_.push_back(l);
    }
  }
  // The dialog does not close itself here, since the save may still fail.
  emit addRequested(routers);
}

}  // namespace korbo::ui
