// The dialog that adds, edits or duplicates one router.
#include "ui/router_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include "base/text.h"
#include "config/hostport.h"
#include "rows/cause.h"
#include "ui/maintenance_editor.h"
#include "ui/post.h"
#include "ui/router_text.h"

namespace korbo::ui {

namespace {

constexpr const char* kTintProperty = "korboTint";
constexpr int kMinWidth = 440;

QLineEdit* entry(const char* name, const QString& accessibleName, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setAccessibleName(accessibleName);
  return e;
}

QCheckBox* checkBox(const char* name, const QString& text, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setAccessibleName(text);
  return box;
}

// An entry with its captions stacked under it, as one cell of the form.
QWidget* column(QWidget* parent, std::initializer_list<QWidget*> widgets) {
  auto* cell = new QWidget(parent);
  auto* layout = new QVBoxLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (QWidget* w : widgets) layout->addWidget(w);
  return cell;
}

QString title(RouterDialog::Mode mode) {
  switch (mode) {
    case RouterDialog::Mode::kAdd:
      return QStringLiteral("Add router");
    case RouterDialog::Mode::kEdit:
      return QStringLiteral("Edit router");
    case RouterDialog::Mode::kDuplicate:
      return QStringLiteral("Duplicate router");
  }
  return {};
}

// The Port entry read: empty is 0 (the default); digits too many for any
// port still read as out of range, so CheckEntry words the problem.
struct PortText {
  int64_t port = 0;
  // False when the text is neither an integer nor all digits. port is then 0, as for an empty
  // entry, so a caller that must tell the two apart looks here.
  bool number = true;
};

// The range is not judged here: " 8000 " gives 8000, "-1" gives -1 as a number, "80 80" gives
// number = false, and twenty nines overflow toLongLong and give kMaxPort + 1.
PortText readPort(const QString& text) {
  const QString t = text.trimmed();
  // Must come before the digit test: all_of is true for an empty range and would make an empty
  // entry an out-of-range port.
  if (t.isEmpty()) return {};
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (ok) return {v, true};
  const bool digits = std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
  if (digits) return {config::kMaxPort + 1, true};
  return {0, false};
}

QString fromUtf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Joins only the parts that are not empty, each with its separator. Identity "core", no model and
// version "7.16.2" at 12.4 ms read "Connected in 12 ms: core, RouterOS 7.16.2"; duration_cast
// drops the fraction.
QString successText(const rows::CheckOutcome& s) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.Latency).count();
  QString device = FromRouterBytes(s.Identity);
  const QString model = FromRouterBytes(s.Model);
  if (!model.isEmpty()) device = device.isEmpty() ? model : device + QStringLiteral(" — ") + model;
  if (!s.Version.empty()) {
    const QString version = QStringLiteral("RouterOS ") + FromRouterBytes(s.Version);
    device = device.isEmpty() ? version : device + QStringLiteral(", ") + version;
  }
  QString text = QStringLiteral("Connected in %1 ms").arg(ms);
  return device.isEmpty() ? text + '.' : text + QStringLiteral(": ") + device;
}

// The explanation of the cause stands first and the error text, if there is one, on a line below.
// A cause without an explanation gets a general sentence, so the text is never empty.
QString failureText(const rows::CheckOutcome& s) {
  QString reason = fromUtf8(rows::Explain(s.Why));
  if (reason.isEmpty()) reason = QStringLiteral("The check failed.");
  const QString full = FromRouterBytes(s.Error);
  return full.isEmpty() ? reason : reason + '\n' + full;
}

}  // namespace

// The password field is the context of the connection, so the lambda is not called once the field
// is gone. The echo mode is not set here: toggled reports only changes, so the caller must put the
// field in Password mode itself.
QToolButton* NewShowPasswordButton(QLineEdit* password, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(QStringLiteral("Show"));
  button->setCheckable(true);
  button->setToolTip(QStringLiteral("Show password"));
  button->setAccessibleName(QStringLiteral("Show password"));
  button->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button, &QToolButton::toggled, password, [password](bool on) {
    password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  return button;
}

// Starts hidden, so whoever sets the text decides when it shows. Captions can quote router names,
// which plain text keeps from being read as markup.
QLabel* NewCaption(const char* objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setFont(CaptionFont(label->font()));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->hide();
  return label;
}

QLabel* NewSkipVerifyWarning(QWidget* parent) {
  QLabel* label = NewCaption("skipVerifyWarning", parent);
  label->setText(
      QStringLiteral("The router's certificate is not checked: anyone between you "
                     "and the router could pose as it."));
  SetLabelTint(label, Tint::kWarning);
  return label;
}

// With TLS off and the skip box checked, the box is greyed but keeps its check, and the warning
// hides; turning TLS on brings both back. The closing sync() is needed because toggled does not
// report the states the boxes already have.
void TieTlsBoxes(QCheckBox* useTLS, QCheckBox* skipVerify, QLabel* warning) {
  auto sync = [useTLS, skipVerify, warning] {
    skipVerify->setEnabled(useTLS->isChecked());
    // A box left checked without TLS does nothing, so it warns of nothing.
    warning->setVisible(useTLS->isChecked() && skipVerify->isChecked());
  };
  QObject::connect(useTLS, &QCheckBox::toggled, skipVerify, sync);
  QObject::connect(skipVerify, &QCheckBox::toggled, warning, sync);
  sync();
}

// The tint is stored as well as painted, so that RetintLabels can work the colour out again from
// another palette. No tint stores an invalid QVariant, which removes the property and makes
// RetintLabels pass the label over.
void SetLabelTint(QLabel* label, std::optional<Tint> tint) {
  label->setProperty(kTintProperty, tint ? QVariant(static_cast<int>(*tint)) : QVariant());
  if (!tint) {
    label->setPalette(QPalette());  // nothing of its own: the parent's colours again
    return;
  }
  // Only WindowText is set; the roles left unset keep coming from the parent's palette.
  QPalette p;
  p.setColor(QPalette::WindowText, ColorOf(*tint, ColorsFor(label->palette())));
  label->setPalette(p);
}

void RetintLabels(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const QVariant v = label->property(kTintProperty);
    if (v.isValid()) SetLabelTint(label, static_cast<Tint>(v.toInt()));
  }
}

// The fields are created and filled first, then laid out, then chained for Tab, and only then
// connected to onEdited. Qt's parent links delete the widgets with the dialog. For a duplicate,
// `self` stays empty, so that the original counts as another router.
RouterDialog::RouterDialog(Mode mode, config::Router initial, std::vector<config::Router> routers,
                           std::optional<size_t> self, RouterTestFunc test, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      routers_(std::move(routers)),
      self_(self),
      test_(std::move(test)) {
  setObjectName("routerDialog");
  setWindowTitle(title(mode));
  setMinimumWidth(kMinWidth);

  if (mode == Mode::kDuplicate) {
    // Another name gives the copy another key; without a name the user must
    // choose one, and the name problem says so.
    const std::string_view name = base::TrimSpace(initial.Name);
    // The view points into initial.Name, so the new string is complete before the assignment
    // replaces what it views. " Home " becomes "Home (copy)".
    initial.Name = name.empty() ? std::string() : std::string(name) + " (copy)";
  }

  name_ = entry("routerName", QStringLiteral("Name"), this);
  name_->setText(FromRouterBytes(initial.Name));
  name_->setPlaceholderText(QStringLiteral("optional"));
  address_ = entry("routerAddress", QStringLiteral("Address"), this);
  address_->setText(FromRouterBytes(initial.Address));
  address_->setPlaceholderText(QStringLiteral("192.168.88.1, router.lan, fe80::1 or host:port"));
  port_ = entry("routerPort", QStringLiteral("Port"), this);
  // Port 0 means the default and is shown as an empty field, which readPort turns back into 0.
  if (initial.Port != 0) port_->setText(QString::number(initial.Port));
  username_ = entry("routerUsername", QStringLiteral("User name"), this);
  // The one bounded field without a problem line of its own: it cannot grow
  // past the bound at all.
  username_->setMaxLength(static_cast<int>(config::kMaxUsernameLength));
  username_->setText(FromRouterBytes(initial.Username));
  password_ = entry("routerPassword", QStringLiteral("Password"), this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setText(FromRouterBytes(initial.Password));
  showPassword_ = NewShowPasswordButton(password_, this);
  showPassword_->setObjectName("routerShowPassword");
  parent_ = new QComboBox(this);
  parent_->setObjectName("routerParent");
  parent_->setAccessibleName(QStringLiteral("Parent"));
  parent_->setEditable(true);
  // Without NoInsert, pressing Enter would add the typed text to the list as if it were a router.
  parent_->setInsertPolicy(QComboBox::NoInsert);
  parent_->setToolTip(
      QStringLiteral("The router this one is reached through: while it is offline, this "
                     "one raises no alerts."));
  fillParents();
  // The combo box is editable, so a parent that is not in the list still shows, and validate() can
  // name the problem.
  parent_->setCurrentText(FromRouterBytes(initial.Parent));
  parent_->lineEdit()->setPlaceholderText(QStringLiteral("none"));
  useTLS_ = checkBox("routerUseTLS", QStringLiteral("Use TLS (api-ssl)"), this);
  useTLS_->setChecked(initial.UseTLS);
  skipVerify_ = checkBox("routerSkipVerify", QStringLiteral("Skip certificate verification"), this);
  skipVerify_->setChecked(initial.InsecureSkipVerify);
  skipWarning_ = NewSkipVerifyWarning(this);
  TieTlsBoxes(useTLS_, skipVerify_, skipWarning_);
  maintenance_ = new MaintenanceEditor(this);
  maintenance_->SetWindows(initial.Maintenance);

  nameProblem_ = NewCaption("nameProblem", this);
  addressProblem_ = NewCaption("addressProblem", this);
  portProblem_ = NewCaption("portProblem", this);
  parentProblem_ = NewCaption("parentProblem", this);
  for (QLabel* l : {nameProblem_, addressProblem_, portProblem_, parentProblem_}) {
    SetLabelTint(l, Tint::kError);
  }
  portHint_ = NewCaption("portHint", this);
  portHint_->setText(QStringLiteral("The port in the address is used; the Port field is ignored."));

  testButton_ = new QPushButton(QStringLiteral("Test connection"), this);
  testButton_->setObjectName("routerTest");
  testButton_->setVisible(static_cast<bool>(test_));
  testResult_ = new QLabel(this);
  testResult_->setObjectName("testResult");
  testResult_->setAccessibleName(QStringLiteral("Test result"));
  testResult_->setWordWrap(true);
  testResult_->setTextFormat(Qt::PlainText);
  testResult_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  testResult_->hide();

  saveProblem_ = new QLabel(this);
  saveProblem_->setObjectName("routerSaveProblem");
  saveProblem_->setWordWrap(true);
  saveProblem_->setTextFormat(Qt::PlainText);
  saveProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  SetLabelTint(saveProblem_, Tint::kError);
  saveProblem_->hide();
  reloadButton_ = new QPushButton(QStringLiteral("Reload"), this);
  reloadButton_->setObjectName("routerReload");
  // An auto-default button becomes the dialog's default while it has focus; Reload must not take
  // that place from Save.
  reloadButton_->setAutoDefault(false);
  reloadButton_->hide();
  connect(reloadButton_, &QPushButton::clicked, this, &RouterDialog::reloadRequested);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  saveButton_ = buttons_->button(QDialogButtonBox::Ok);
  saveButton_->setText(QStringLiteral("Save"));
  saveButton_->setDefault(true);
  // Save only announces the router: the owner saves, then closes the dialog.
  connect(buttons_, &QDialogButtonBox::accepted, this, &RouterDialog::onSave);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(testButton_, &QPushButton::clicked, this, &RouterDialog::onTestClicked);

  auto* form = new QFormLayout;
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // The buddy is named explicitly because the field may sit inside a cell: the mnemonic must move
  // focus to the field, not to the cell around it.
  auto addRow = [&](const QString& caption, QWidget* buddy, QWidget* cell) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(buddy);
    form->addRow(label, cell);
  };
  addRow(QStringLiteral("&Name"), name_, column(this, {name_, nameProblem_}));
  addRow(QStringLiteral("&Address"), address_, column(this, {address_, addressProblem_}));
  addRow(QStringLiteral("&Port"), port_, column(this, {port_, portProblem_, portHint_}));
  addRow(QStringLiteral("&User name"), username_, username_);
  auto* passwordRow = new QWidget(this);
  auto* passwordLayout = new QHBoxLayout(passwordRow);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  passwordLayout->addWidget(password_, 1);
  passwordLayout->addWidget(showPassword_);
  addRow(QStringLiteral("Pass&word"), password_, passwordRow);
  addRow(QStringLiteral("Pa&rent"), parent_, column(this, {parent_, parentProblem_}));
  form->addRow(QString(), useTLS_);
  form->addRow(QString(), column(this, {skipVerify_, skipWarning_}));

  auto* testRow = new QHBoxLayout;
  testRow->addWidget(testButton_);
  testRow->addStretch(1);
  auto* saveRow = new QHBoxLayout;
  saveRow->addWidget(saveProblem_, 1);
  saveRow->addWidget(reloadButton_, 0, Qt::AlignTop);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(maintenance_);
  layout->addLayout(testRow);
  layout->addWidget(testResult_);
  layout->addStretch(1);
  layout->addLayout(saveRow);
  layout->addWidget(buttons_);

  QWidget* fields[] = {name_,         address_, port_,   username_,  password_,
                       showPassword_, parent_,  useTLS_, skipVerify_};
  for (size_t i = 1; i < std::size(fields); ++i) setTabOrder(fields[i - 1], fields[i]);
  // The windows come and go: the section keeps its place between the two.
  maintenance_->ChainTabOrder(skipVerify_, testButton_);
  QWidget* actions[] = {testButton_, reloadButton_, saveButton_,
                        buttons_->button(QDialogButtonBox::Cancel)};
  for (size_t i = 1; i < std::size(actions); ++i) setTabOrder(actions[i - 1], actions[i]);

  // Attached after the fields are filled: opening the dialog edits nothing.
  for (QLineEdit* e : {name_, address_, port_, username_, password_}) {
    connect(e, &QLineEdit::textChanged, this, &RouterDialog::onEdited);
  }
  connect(parent_, &QComboBox::currentTextChanged, this, &RouterDialog::onEdited);
  connect(address_, &QLineEdit::textChanged, this, [this] { addressTouched_ = true; });
  for (QCheckBox* b : {useTLS_, skipVerify_}) {
    connect(b, &QCheckBox::toggled, this, &RouterDialog::onEdited);
  }
  // Windows do not change what a connection test reaches.
  connect(maintenance_, &MaintenanceEditor::edited, this, &RouterDialog::validate);
  validate();
  name_->setFocus();
}

RouterDialog::~RouterDialog() { cancelTest(); }

config::Router RouterDialog::router() const {
  config::Router r;
  r.Name = ToUtf8(name_->text());
  r.Address = ToUtf8(address_->text());
  const PortText port = readPort(port_->text());
  // An unreadable port becomes 0, which by itself would pass as the default; validate() reads the
  // text again to tell the two apart.
  r.Port = port.number ? port.port : 0;
  r.Username = ToUtf8(username_->text());
  r.Password = ToUtf8(password_->text());
  r.UseTLS = useTLS_->isChecked();
  // The skip box keeps its check while TLS is off, so it counts only together with TLS.
  r.InsecureSkipVerify = r.UseTLS && skipVerify_->isChecked();
  r.Parent = ToUtf8(parent_->currentText());
  r.Maintenance = maintenance_->Windows();
  return config::NormalizeEntry(std::move(r));
}

void RouterDialog::fillParents() {
  const QString typed = parent_->currentText();
  // clear() and addItem() change the current text; without the blocker SetRouters would run
  // onEdited and cancel a test though the user changed nothing.
  const QSignalBlocker quiet(parent_);
  parent_->clear();
  parent_->addItem(QString());
  for (size_t i = 0; i < routers_.size(); ++i) {
    if (self_ && *self_ == i) continue;
    const std::string_view name = base::TrimSpace(routers_[i].Name);
    if (!name.empty()) parent_->addItem(FromRouterBytes(std::string(name)));
  }
  parent_->setCurrentText(typed);
}

// The entered values and a running test are left alone. A save problem shown earlier belonged to
// the old list, so it goes, with its Reload button.
void RouterDialog::SetRouters(std::vector<config::Router> routers, std::optional<size_t> self) {
  routers_ = std::move(routers);
  self_ = self;
  fillParents();
  saveProblem_->hide();
  reloadButton_->hide();
  validate();
}

// Edits do not clear the message: it stays until SetRouters or the next Save that passes
// validation.
void RouterDialog::ShowSaveProblem(const QString& text, bool offerReload) {
  saveProblem_->setText(text);
  saveProblem_->show();
  reloadButton_->setVisible(offerReload);
}

// A field other than name, address and parent is answered from the port label. isHidden() asks for
// the label's own state; isVisible() would also be false while the dialog itself is not on screen.
QString RouterDialog::problem(config::EntryProblem::Field field) const {
  const QLabel* label = field == config::EntryProblem::kName      ? nameProblem_
                        : field == config::EntryProblem::kAddress ? addressProblem_
                        : field == config::EntryProblem::kParent  ? parentProblem_
                                                                  : portProblem_;
  return label->isHidden() ? QString() : label->text();
}

// Collects one text per field and derives the captions, the port hint, the placeholder and both
// buttons from them. It changes no entry, so it does not set off onEdited.
void RouterDialog::validate() {
  const PortText port = readPort(port_->text());
  const config::Router r = router();
  // Indexed by EntryProblem::Field, so the values of that enum must stay below 5.
  QString texts[5];
  for (const config::EntryProblem& p : config::CheckEntry(r, routers_, self_)) {
    QString& t = texts[p.field];
    if (t.isEmpty()) t = FromRouterBytes(p.message);
  }
  // router() has turned "abc" into port 0, the default, so this problem is added here and replaces
  // any other text for the port.
  if (!port.number)
    texts[config::EntryProblem::kPort] = QStringLiteral("The port must be a number.");
  // Looks at all five texts, including the one without a label and an address problem that is kept
  // quiet below; either still keeps Save off.
  valid_ = std::all_of(std::begin(texts), std::end(texts),
                       [](const QString& t) { return t.isEmpty(); }) &&
           maintenance_->Valid();

  // An empty address in a new router is not an error yet, only unfinished.
  const bool quietAddress = mode_ == Mode::kAdd && !addressTouched_ && r.Address.empty();
  const std::pair<QLabel*, QString> shown[] = {
      {nameProblem_, texts[config::EntryProblem::kName]},
      {addressProblem_, quietAddress ? QString() : texts[config::EntryProblem::kAddress]},
      {portProblem_, texts[config::EntryProblem::kPort]},
      {parentProblem_, texts[config::EntryProblem::kParent]},
  };
  for (const auto& [label, text] : shown) {
    if (label->text() != text) label->setText(text);
    label->setHidden(text.isEmpty());
  }
  const auto hp = config::SplitHostPort(r.Address);
  portHint_->setHidden(
      !(hp && !hp->host.empty() && !hp->port.empty() && port.number && port.port != 0));
  port_->setPlaceholderText(
      QStringLiteral("default (%1)")
          .arg(r.UseTLS ? config::kDefaultTLSPort : config::kDefaultPlainPort));
  saveButton_->setEnabled(valid_);
  // A duplicate name still dials: only what reaches the router must be right.
  const bool testable = texts[config::EntryProblem::kAddress].isEmpty() &&
                        texts[config::EntryProblem::kPort].isEmpty();
  // While a test runs this button is the one that cancels it, so it stays enabled whatever the
  // fields hold.
  testButton_->setEnabled(testing_ || testable);
}

// The cancel comes before validate(), which reads testing_: an edit that spoils the address then
// disables the test button at once.
void RouterDialog::onEdited() {
  // What was tested is no longer what is entered.
  if (testing_) cancelTest();
  showResult(QString(), std::nullopt);
  validate();
}

void RouterDialog::onSave() {
  addressTouched_ = true;
  validate();
  if (!valid_) return;
  saveProblem_->hide();
  reloadButton_->hide();
  // The signal comes last, as the owner may close the dialog from its slot.
  emit saveRequested(router());
}

void RouterDialog::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !saveButton_->isEnabled() && !qobject_cast<QPushButton*>(focusWidget())) {
    // Enter with Save unavailable: say what is missing, even of an untouched
    // address.
    addressTouched_ = true;
    validate();
    event->accept();
    return;
  }
  // With Save enabled, QDialog handles Enter by clicking the default button, which leads to
  // onSave; Escape goes to reject().
  QDialog::keyPressEvent(event);
}

// Tinted labels carry a colour of their own and do not follow a new palette by themselves.
// Painting them sends the change event to the label, not to the dialog, so this does not set
// itself off again.
void RouterDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) RetintLabels(this);
  QDialog::changeEvent(event);
}

// accept(), reject() and closing the visible window all arrive here, so the test is cancelled in
// one place, before the dialog hides.
void RouterDialog::done(int result) {
  cancelTest();
  QDialog::done(result);
}

// One button starts and cancels, and testing_ tells which. cancelTest() leaves the "Testing…" line
// and the button's enabled state alone, so both are updated here.
void RouterDialog::onTestClicked() {
  if (testing_) {
    cancelTest();
    showResult(QString(), std::nullopt);
    validate();
    return;
  }
  startTest();
}

// The first test gets id 2: cancelTest() raises testId_ from 0 to 1 and the increment here makes
// it 2. Cancelling makes it 3, so a result that carries 2 no longer fits.
void RouterDialog::startTest() {
  cancelTest();
  const uint64_t id = ++testId_;
  testing_ = true;
  testButton_->setText(QStringLiteral("Cancel test"));
  showResult(QStringLiteral("Testing…"), std::nullopt);
  // `this` outlives every call of the callback: the destructor and done()
  // cancel the test first, and the cancel function waits for a running call.
  cancelTest_ = test_(router(), [this, id](rows::CheckOutcome outcome) {
    // The callback may run on another thread, so it touches no widget and only posts the outcome.
    PostToEventThread(this, [this, id, outcome = std::move(outcome)] { onTestDone(id, outcome); });
  });
}

// May be called with no test under way. The function is taken out of cancelTest_ before it runs,
// so a second call finds nothing to cancel. The result line is not cleared; that is left to the
// callers.
void RouterDialog::cancelTest() {
  if (base::CancelFunc cancel = std::exchange(cancelTest_, nullptr)) cancel();
  ++testId_;  // a result already queued is dropped
  if (!testing_) return;
  testing_ = false;
  testButton_->setText(QStringLiteral("Test connection"));
}

// A queued result can arrive after its test was cancelled or replaced; its id then differs from
// testId_ and it is dropped.
void RouterDialog::onTestDone(uint64_t id, const rows::CheckOutcome& outcome) {
  if (id != testId_ || !testing_) return;
  testing_ = false;
  cancelTest_ = nullptr;
  testButton_->setText(QStringLiteral("Test connection"));
  if (outcome.Online) {
    showResult(successText(outcome), Tint::kSuccess);
  } else {
    showResult(failureText(outcome), Tint::kError);
  }
  // With testing_ false the test button depends on address and port again.
  validate();
}

// Empty text hides the label, and no tint gives the plain text colour used for "Testing…".
void RouterDialog::showResult(const QString& text, std::optional<Tint> tint) {
  testResult_->setText(text);
  SetLabelTint(testResult_, tint);
  testResult_->setHidden(text.isEmpty());
}

}  // namespace korbo::ui
