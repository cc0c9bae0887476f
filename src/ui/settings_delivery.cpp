// Settings window: where alerts go beyond the desktop (webhooks, e-mail) and
// the test of those channels. The entries are one group, committed together
// and only when config::Alerts::Validate takes them, so a half-typed address
// is never saved; reloads leave alone what is being typed.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/text.h"
#include "ui/icons.h"
#include "ui/router_dialog.h"
#include "ui/router_text.h"
#include "ui/settings_options.h"
#include "ui/settings_window.h"

namespace korbo::ui {

namespace {

constexpr int kSpacing = 4;

// The object name is for lookup. The accessible name is set explicitly because webhook rows have
// no caption that could name their fields.
QLineEdit* deliveryEntry(const char* name, const QString& accessibleName,
                         const QString& placeholder, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setAccessibleName(accessibleName);
  e->setPlaceholderText(placeholder);
  return e;
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(BoldFont(label->font()));
  return label;
}

QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Plain text keeps Qt from reading any of the wording as markup.
QLabel* hint(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(CaptionFont(label->font()));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Replaces the text unless it is already shown or the user is typing in it.
void showText(QLineEdit* entry, const QString& text, bool editing) {
  // QLineEdit::setText moves the cursor to the end and clears the undo history and the modified
  // flag, so an entry that already shows the text is left alone.
  if (entry->text() == text || editing) return;
  entry->setText(text);
}

config::EmailSecurity securityOf(const QComboBox* select) {
  const int i = select->currentIndex();
  // A combo box without a selection has index -1; that and any index past the table fall back to
  // the first option.
  if (i < 0 || i >= static_cast<int>(kSecurityOptions.size())) return kSecurityOptions[0].value;
  return kSecurityOptions[static_cast<size_t>(i)].value;
}

// The inverse of securityOf. A value that is not in the table maps to index 0, the same option
// securityOf falls back to.
int securityIndex(config::EmailSecurity security) {
  for (size_t i = 0; i < kSecurityOptions.size(); ++i) {
    if (kSecurityOptions[i].value == security) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

// Creates the controls, lays them out and fills them from settings_. The entries are made before
// the grid, since each caption takes its entry as buddy, and the signals are connected before the
// final sync. Everything inside deliveryBox_ belongs to the group that is committed together.
void SettingsWindow::buildDeliveryControls(QWidget* parent) {
  deliveryBox_ = new QWidget(parent);
  deliveryBox_->setObjectName("deliveryBox");
  auto* box = new QVBoxLayout(deliveryBox_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kSpacing);

  box->addWidget(heading(QStringLiteral("Webhooks"), deliveryBox_));
  webhookList_ = new QVBoxLayout;
  webhookList_->setSpacing(kSpacing);
  box->addLayout(webhookList_);
  addWebhookButton_ = new QPushButton(QStringLiteral("Add webhook"), deliveryBox_);
  addWebhookButton_->setObjectName("addWebhookButton");
  addWebhookButton_->setAccessibleName(QStringLiteral("Add webhook"));
  addWebhookButton_->setToolTip(QStringLiteral("Add an address that alerts are posted to"));
  SetThemedIcon(addWebhookButton_, IconName::kPlus, 16);
  // The new row is empty, and enteredAlerts() passes over empty rows, so adding one changes no
  // setting until an address is typed. The tab order is rebuilt before the focus moves to the new
  // address.
  connect(addWebhookButton_, &QPushButton::clicked, this, [this] {
    addWebhookRow({});
    orderFocus();
    webhookRows_.back().url->setFocus();
  });
  box->addWidget(addWebhookButton_, 0, Qt::AlignLeading);
  box->addWidget(hint(QStringLiteral("Each alert is posted to every address: as JSON, or as text "
                                     "for ntfy, Gotify and Slack-compatible receivers."),
                      deliveryBox_));

  auto* line = new QFrame(deliveryBox_);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  box->addWidget(line);
  box->addWidget(heading(QStringLiteral("E-mail"), deliveryBox_));
  emailServerEntry_ =
      deliveryEntry("emailServerEntry", QStringLiteral("Mail server"),
                    QStringLiteral("smtp.example.net (empty: no e-mail)"), deliveryBox_);
  emailPortEntry_ = deliveryEntry("emailPortEntry", QStringLiteral("Mail server port"),
                                  QString::number(config::kDefaultSubmissionPort), deliveryBox_);
  // Eight digits' width plus 16 pixels; a port has at most five digits.
  emailPortEntry_->setMaximumWidth(emailPortEntry_->fontMetrics().horizontalAdvance("0") * 8 + 16);
  emailSecuritySelect_ = new QComboBox(deliveryBox_);
  emailSecuritySelect_->setObjectName("emailSecuritySelect");
  emailSecuritySelect_->setAccessibleName(QStringLiteral("Connection security"));
  // The items must stay in the table's order, because securityOf and securityIndex translate by
  // position alone.
  for (const SecurityOption& o : kSecurityOptions) emailSecuritySelect_->addItem(o.label);
  emailUsernameEntry_ = deliveryEntry("emailUsernameEntry", QStringLiteral("Mail user name"),
                                      QStringLiteral("optional"), deliveryBox_);
  emailPasswordEntry_ = deliveryEntry("emailPasswordEntry", QStringLiteral("Mail password"),
                                      QStringLiteral("optional"), deliveryBox_);
  emailPasswordEntry_->setEchoMode(QLineEdit::Password);
  showEmailPassword_ = NewShowPasswordButton(emailPasswordEntry_, deliveryBox_);
  showEmailPassword_->setObjectName("emailShowPassword");
  emailFromEntry_ = deliveryEntry("emailFromEntry", QStringLiteral("Sender address"),
                                  QStringLiteral("korbo@example.net"), deliveryBox_);
  emailToEntry_ = deliveryEntry("emailToEntry", QStringLiteral("Recipient addresses"),
                                QStringLiteral("noc@example.net, admin@example.net"), deliveryBox_);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kSpacing * 2);
  grid->setVerticalSpacing(kSpacing);
  grid->addWidget(caption(QStringLiteral("Server"), emailServerEntry_, deliveryBox_), 0, 0);
  grid->addWidget(emailServerEntry_, 0, 1);
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    row->addWidget(emailPortEntry_);
    row->addSpacing(kSpacing * 2);
    row->addWidget(caption(QStringLiteral("Security"), emailSecuritySelect_, deliveryBox_));
    row->addWidget(emailSecuritySelect_);
    row->addStretch(1);
    grid->addWidget(caption(QStringLiteral("Port"), emailPortEntry_, deliveryBox_), 1, 0);
    grid->addLayout(row, 1, 1);
  }
  grid->addWidget(caption(QStringLiteral("User name"), emailUsernameEntry_, deliveryBox_), 2, 0);
  grid->addWidget(emailUsernameEntry_, 2, 1);
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    row->addWidget(emailPasswordEntry_, 1);
    row->addWidget(showEmailPassword_);
    grid->addWidget(caption(QStringLiteral("Password"), emailPasswordEntry_, deliveryBox_), 3, 0);
    grid->addLayout(row, 3, 1);
  }
  grid->addWidget(caption(QStringLiteral("From"), emailFromEntry_, deliveryBox_), 4, 0);
  grid->addWidget(emailFromEntry_, 4, 1);
  grid->addWidget(caption(QStringLiteral("To"), emailToEntry_, deliveryBox_), 5, 0);
  grid->addWidget(emailToEntry_, 5, 1);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);
  box->addWidget(hint(QStringLiteral("Several recipients are separated by commas. A login is "
                                     "sent only over STARTTLS or TLS."),
                      deliveryBox_));

  // Shows why the entries were not accepted; the text can be selected so that it can be copied.
  deliveryMessage_ = NewCaption("deliveryMessage", deliveryBox_);
  SetLabelTint(deliveryMessage_, Tint::kError);
  deliveryMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(deliveryMessage_);

  // Outside the group: reaching the button commits what was entered.
  sendTestButton_ = new QPushButton(QStringLiteral("Send test alert"), parent);
  sendTestButton_->setObjectName("sendTestAlertButton");
  sendTestButton_->setToolTip(
      QStringLiteral("Send a test alert to the webhooks and e-mail entered above"));
  testResult_ = NewCaption("testAlertResult", parent);
  testResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Holds one label per channel after a test; showTestText() deletes them again.
  testOutcomes_ = new QWidget(parent);
  testOutcomes_->setObjectName("testAlertOutcomes");
  auto* outcomes = new QVBoxLayout(testOutcomes_);
  outcomes->setContentsMargins(0, 0, 0, 0);
  outcomes->setSpacing(kSpacing);
  testOutcomes_->hide();
  connect(sendTestButton_, &QPushButton::clicked, this, &SettingsWindow::onSendTestClicked);

  // Runs before the sync below creates any webhook row. Rows connect their own address field in
  // addWebhookRow(), so looping later would connect them twice.
  for (QLineEdit* e : deliveryEntries()) {
    connect(e, &QLineEdit::returnPressed, this, &SettingsWindow::CommitDeliveryEdits);
  }
  connect(emailSecuritySelect_, &QComboBox::currentIndexChanged, this,
          &SettingsWindow::onSecurityChosen);
  // Comes last because it reads and writes the controls made above.
  syncDeliveryControls();
}

void SettingsWindow::addWebhookRow(const config::Webhook& hook) {
  // "Nothing to test" is no longer true.
  if (testResult_ != nullptr && testResult_->text() == QString::fromLatin1(kNoAlertChannel)) {
    showTestText({}, std::nullopt);
  }
  // Counted from one and used only in the accessible names; removeWebhookRow() numbers the rest
  // again when a row goes.
  const int n = static_cast<int>(webhookRows_.size()) + 1;
  WebhookRow r;
  r.row = new QWidget(deliveryBox_);
  auto* layout = new QHBoxLayout(r.row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  r.url = deliveryEntry("webhookURLEntry", QStringLiteral("Webhook %1 address").arg(n),
                        QStringLiteral("https://ntfy.example.net/routers"), r.row);
  r.url->setText(FromRouterBytes(hook.URL));
  r.format = new QComboBox(r.row);
  r.format->setObjectName("webhookFormatSelect");
  r.format->setAccessibleName(QStringLiteral("Webhook %1 format").arg(n));
  r.format->addItems({QStringLiteral("JSON"), QStringLiteral("Text")});
  // Index 0 is JSON and 1 is text; enteredAlerts() and syncDeliveryControls() read the format back
  // by the same positions.
  r.format->setCurrentIndex(hook.Format == config::WebhookFormat::kText ? 1 : 0);
  r.format->setToolTip(QStringLiteral("JSON document, or plain text for ntfy, Gotify and Slack"));
  r.remove = new QToolButton(r.row);
  r.remove->setObjectName("removeWebhookButton");
  r.remove->setAccessibleName(QStringLiteral("Remove webhook %1").arg(n));
  r.remove->setToolTip(QStringLiteral("Remove this webhook"));
  // A tool button takes the focus only by Tab unless told otherwise. Accepting it on a click too
  // lets the focus rest on this button, which syncDeliveryControls() checks before it replaces the
  // rows.
  r.remove->setFocusPolicy(Qt::StrongFocus);
  r.remove->setAutoRaise(true);
  SetThemedIcon(r.remove, IconName::kCross, 14);
  layout->addWidget(r.url, 1);
  layout->addWidget(r.format);
  layout->addWidget(r.remove);
  // The lambda keeps the widget's address rather than an index or a reference into webhookRows_:
  // indexes shift when a row is removed, and references break when the vector grows.
  QWidget* row = r.row;
  connect(r.url, &QLineEdit::returnPressed, this, &SettingsWindow::CommitDeliveryEdits);
  connect(r.remove, &QToolButton::clicked, this, [this, row] { removeWebhookRow(row); });
  webhookList_->addWidget(r.row);
  // At once, not at the layout's next turn: a new row takes the focus.
  r.row->show();
  webhookRows_.push_back(r);
}

// Takes the row out of the list first, then moves the focus, then discards the widgets and
// commits. A commit set off by the focus change would thus already see the list without the row.
void SettingsWindow::removeWebhookRow(QWidget* row) {
  auto it = std::find_if(webhookRows_.begin(), webhookRows_.end(),
                         [row](const WebhookRow& r) { return r.row == row; });
  // A row that has already left the list is ignored, since its widgets live on until the deferred
  // deletion.
  if (it == webhookRows_.end()) return;
  // Worked out before the erase invalidates the iterator. Removing the second of three rows gives
  // 1, now the index of the former third row, which gets the focus; removing the third gives 2,
  // past the end, so the row before it does.
  const size_t at = static_cast<size_t>(it - webhookRows_.begin());
  webhookRows_.erase(it);
  // The focus goes to what takes the removed row's place, not out of the
  // group (which would commit before the row is gone).
  QWidget* next = at < webhookRows_.size() ? webhookRows_[at].remove
                  : at > 0                 ? webhookRows_[at - 1].remove
                                           : static_cast<QWidget*>(addWebhookButton_);
  next->setFocus();
  row->hide();
  // Deletion is deferred because this runs inside the clicked signal of a button that is a child
  // of the row.
  row->deleteLater();
  // Closes the gap in the numbering: after the first of three is removed, "Webhook 2 address"
  // becomes "Webhook 1 address".
  for (size_t i = 0; i < webhookRows_.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    webhookRows_[i].url->setAccessibleName(QStringLiteral("Webhook %1 address").arg(n));
    webhookRows_[i].format->setAccessibleName(QStringLiteral("Webhook %1 format").arg(n));
    webhookRows_[i].remove->setAccessibleName(QStringLiteral("Remove webhook %1").arg(n));
  }
  orderFocus();
  // Removing is a choice of its own, like an arrow step in a threshold.
  CommitDeliveryEdits();
}

// Replaces every row, whatever is typed in it; syncDeliveryControls() calls it only when no row is
// being edited.
void SettingsWindow::showWebhooks(const std::vector<config::Webhook>& hooks) {
  for (const WebhookRow& r : webhookRows_) {
    // Hidden at once, as the deferred deletion would otherwise leave old rows beside the new ones
    // for a moment.
    r.row->hide();
    r.row->deleteLater();
  }
  // Cleared before the new rows are added, so that their numbering starts at one again.
  webhookRows_.clear();
  for (const config::Webhook& h : hooks) addWebhookRow(h);
  orderFocus();
}

// Adjusts the port to the new security choice but commits nothing. shownSecurity_ still holds the
// previous choice until the last line, which is how a port left at the old default is told from
// one the user picked.
void SettingsWindow::onSecurityChosen() {
  const config::EmailSecurity now = securityOf(emailSecuritySelect_);
  // A port left at the old choice's usual one follows the new choice.
  const QString port = emailPortEntry_->text().trimmed();
  if (!syncingDelivery_ &&
      (port.isEmpty() || port == QString::number(config::DefaultEmailPort(shownSecurity_)))) {
    emailPortEntry_->setText(QString::number(config::DefaultEmailPort(now)));
    // setText clears the modified flag; setting it again marks the port as an entry not yet
    // committed, which a reload leaves alone.
    emailPortEntry_->setModified(true);
  }
  emailPortEntry_->setPlaceholderText(QString::number(config::DefaultEmailPort(now)));
  shownSecurity_ = now;
}

// Lists the text entries only, webhook addresses first; the format and security boxes have no
// modified flag to clear and no Return key to connect.
std::vector<QLineEdit*> SettingsWindow::deliveryEntries() const {
  std::vector<QLineEdit*> out;
  for (const WebhookRow& r : webhookRows_) out.push_back(r.url);
  out.insert(out.end(), {emailServerEntry_, emailPortEntry_, emailUsernameEntry_,
                         emailPasswordEntry_, emailFromEntry_, emailToEntry_});
  return out;
}

// The box is not its own ancestor, and the test button is a child of the box's parent, so neither
// counts as a control of the group.
bool SettingsWindow::isDeliveryControl(const QWidget* widget) const {
  return widget != nullptr && deliveryBox_ != nullptr && deliveryBox_->isAncestorOf(widget);
}

// Builds the alerts as they would be saved, or gives the error that prevents it, without changing
// settings_. It starts from the current alerts, so the thresholds and any part not asked for keep
// their saved values.
base::Result<config::Alerts> SettingsWindow::enteredAlerts(DeliveryPart part) const {
  config::Alerts a = settings_.Alerts;
  // Each test excludes the other part: kWebhooks reads only the rows, kEmail only the mail fields,
  // and any other value reads both.
  if (part != DeliveryPart::kEmail) {
    a.Webhooks.clear();
    for (const WebhookRow& r : webhookRows_) {
      std::string url(base::TrimSpace(ToUtf8(r.url->text())));
      // A row added and left empty is no webhook.
      if (url.empty()) continue;
      a.Webhooks.push_back({.URL = url,
                            .Format = r.format->currentIndex() == 1
                                          ? config::WebhookFormat::kText
                                          : config::WebhookFormat::kJSON});
    }
  }
  if (part != DeliveryPart::kWebhooks) {
    config::Email& e = a.Email;
    e.Server = ToUtf8(emailServerEntry_->text());
    e.Security = securityOf(emailSecuritySelect_);
    const std::string port(base::TrimSpace(ToUtf8(emailPortEntry_->text())));
    if (port.empty()) {
      // An empty port means the usual one for the security chosen, which is why Security is read
      // first.
      e.Port = config::DefaultEmailPort(e.Security);
    } else if (PortParse p = ProxyPort(port); p.valid) {
      e.Port = p.port;
    } else if (e.Enabled()) {
      // A bad port is an error only when e-mail is in use. Otherwise the saved port stays, so a
      // stray entry cannot hold up the webhooks.
      return base::Errorf("alerts.email.port: enter a port between 1 and {}", config::kMaxPort);
    }
    e.Username = ToUtf8(emailUsernameEntry_->text());
    // Kept exactly as typed, as a router's password is.
    e.Password = ToUtf8(emailPasswordEntry_->text());
    e.From = ToUtf8(emailFromEntry_->text());
    // One line of text becomes a list here; JoinAddresses() turns it back when the entry is
    // filled.
    e.To = SplitAddresses(ToUtf8(emailToEntry_->text()));
  }
  // Normalised before validation, so callers can compare the result with settings_.Alerts without
  // differences of form.
  a = a.Normalize();
  if (base::Error err = a.Validate()) return err;
  return a;
}

void SettingsWindow::showDeliveryMessage(const QString& text) {
  deliveryMessage_->setText(text);
  // Hidden when empty, so that no blank line is left in the layout.
  deliveryMessage_->setHidden(text.isEmpty());
}

// Saves the whole group if it is valid; if not, shows the reason and tries each part alone. With a
// good webhook and a half-typed sender, the webhook pass joins the new address to the saved e-mail
// settings and is accepted.
void SettingsWindow::CommitDeliveryEdits() {
  // Filling the controls can move the focus or change a value, and that must not be taken for the
  // user's own commit.
  if (syncingDelivery_ || deliveryBox_ == nullptr) return;
  auto entered = enteredAlerts();
  if (entered.err) {
    // Kept as typed (the entries stay modified, so a reload leaves them).
    showDeliveryMessage(FromRouterBytes(DeliveryEntryMessage(entered.err.Text())));
    // The part that is right is saved all the same: webhooks are not lost
    // to a half-typed e-mail address, nor the other way round.
    for (DeliveryPart part : {DeliveryPart::kWebhooks, DeliveryPart::kEmail}) {
      auto right = enteredAlerts(part);
      // A part that fails or matches what is already saved is passed over, so no needless save is
      // announced.
      if (right.err || right.value == settings_.Alerts) continue;
      // Stored before the signal, so a commit that comes in while it is handled finds nothing new.
      settings_.Alerts = right.value;
      emit alertsChosen(right.value);
      break;
    }
    return;
  }
  showDeliveryMessage({});
  // The entries now match what is committed, so a later sync may rewrite them, for example in
  // normalised form.
  for (QLineEdit* e : deliveryEntries()) e->setModified(false);
  if (entered.value == settings_.Alerts) return;
  settings_.Alerts = entered.value;
  emit alertsChosen(entered.value);
}

void SettingsWindow::CommitEdits() {
  CommitProxyEdits();
  CommitDeliveryEdits();
}

// Fills the controls from settings_, leaving out those the user is working on. syncingDelivery_ is
// set throughout, so the changes made here are neither committed nor treated as a new security
// choice.
void SettingsWindow::syncDeliveryControls() {
  if (deliveryBox_ == nullptr) return;
  syncingDelivery_ = true;
  // Resets the flag however the function is left.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{syncingDelivery_};

  const config::Alerts a = settings_.Alerts.Normalize();
  // The list is one control: replaced whole, unless a row is being edited.
  bool rowsEdited = false;
  std::vector<config::Webhook> shown;
  for (const WebhookRow& r : webhookRows_) {
    // A row counts as edited if any of its three controls is, because replacing the list would
    // destroy them all.
    rowsEdited = rowsEdited || editing(r.url) || editing(r.format) || editing(r.remove);
    // Unlike enteredAlerts(), this keeps empty addresses, so a row left blank can make the lists
    // differ and is then cleared away by the rebuild.
    shown.push_back({.URL = std::string(base::TrimSpace(ToUtf8(r.url->text()))),
                     .Format = r.format->currentIndex() == 1 ? config::WebhookFormat::kText
                                                             : config::WebhookFormat::kJSON});
  }
  if (!rowsEdited && shown != a.Webhooks) showWebhooks(a.Webhooks);

  const config::Email& e = a.Email;
  if (!editing(emailSecuritySelect_)) {
    // Blocks the signal that would run onSecurityChosen(); the remembered choice and the
    // placeholder are therefore updated by hand below.
    QSignalBlocker quiet(emailSecuritySelect_);
    emailSecuritySelect_->setCurrentIndex(securityIndex(e.Security));
    shownSecurity_ = e.Security;
    emailPortEntry_->setPlaceholderText(QString::number(config::DefaultEmailPort(e.Security)));
  }
  showText(emailServerEntry_, FromRouterBytes(e.Server), editing(emailServerEntry_));
  showText(emailPortEntry_, QString::number(e.Port), editing(emailPortEntry_));
  showText(emailUsernameEntry_, FromRouterBytes(e.Username), editing(emailUsernameEntry_));
  showText(emailPasswordEntry_, FromRouterBytes(e.Password), editing(emailPasswordEntry_));
  showText(emailFromEntry_, FromRouterBytes(e.From), editing(emailFromEntry_));
  showText(emailToEntry_, FromRouterBytes(JoinAddresses(e.To)), editing(emailToEntry_));
}

void SettingsWindow::SetTestAvailable(bool available) {
  // isVisibleTo(this) tells whether the button would show once the window does, so the check also
  // works before the window is opened. An unchanged state costs no new layout.
  if (sendTestButton_ == nullptr || sendTestButton_->isVisibleTo(this) == available) return;
  sendTestButton_->setVisible(available);
  // Without the button, the result of an earlier test would stand alone.
  if (!available) showTestText({}, std::nullopt);
  fitToContent();
}

// Sets the single status line and removes the lines per channel, so the two are never shown
// together. Empty text hides the line as well, which makes this the way to clear all test results.
void SettingsWindow::showTestText(const QString& text, std::optional<Tint> tint) {
  testResult_->setText(text);
  SetLabelTint(testResult_, tint);
  testResult_->setHidden(text.isEmpty());
  // A new word replaces the last test's outcomes.
  for (QLabel* old : testOutcomes_->findChildren<QLabel*>()) delete old;
  testOutcomes_->hide();
}

void SettingsWindow::onSendTestClicked() {
  // One test at a time: testing_ stays set until ShowTestOutcomes() clears it.
  if (testing_) return;
  // What is entered is tried, saved or not; what could not be saved is not.
  auto entered = enteredAlerts();
  if (entered.err) {
    showDeliveryMessage(FromRouterBytes(DeliveryEntryMessage(entered.err.Text())));
    // An earlier result is cleared, as it says nothing about the entries just refused.
    showTestText({}, std::nullopt);
    return;
  }
  // Stops before the button is disabled, since no outcome would follow to enable it again.
  if (entered.value.Webhooks.empty() && !entered.value.Email.Enabled()) {
    showTestText(QString::fromLatin1(kNoAlertChannel), Tint::kWarning);
    return;
  }
  testing_ = true;
  // A disabled button loses the focus; it gets it back when the test ends,
  // unless the user has moved on.
  const bool focused = focusWidget() == sendTestButton_;
  sendTestButton_->setEnabled(false);
  // Qt moves the focus on when the button is disabled; the widget it lands on is remembered. Null
  // means the button did not have the focus, so there is none to give back.
  focusWhileTesting_ = focused ? focusWidget() : nullptr;
  sendTestButton_->setText(QStringLiteral("Sending…"));
  showTestText(QStringLiteral("Sending a test alert…"), std::nullopt);
  // Sent last, when the button and the text already show a running test, so that outcomes may come
  // back at any time after.
  emit testRequested(entered.value);
}

// Ends the sending state and shows one line per channel, or the warning when there was no channel
// to test.
void SettingsWindow::ShowTestOutcomes(const std::vector<AlertTestOutcome>& outcomes) {
  if (sendTestButton_ == nullptr) return;
  testing_ = false;
  sendTestButton_->setText(QStringLiteral("Send test alert"));
  sendTestButton_->setEnabled(true);
  // The focus returns only if it still rests where Qt put it; a user who has moved to another
  // control keeps it there.
  if (focusWhileTesting_ && focusWidget() == focusWhileTesting_) sendTestButton_->setFocus();
  focusWhileTesting_ = nullptr;
  if (outcomes.empty()) {
    showTestText(QString::fromLatin1(kNoAlertChannel), Tint::kWarning);
    return;
  }
  // Clears "Sending a test alert…" and old outcomes. It must come before the loop, as it deletes
  // every label in testOutcomes_.
  showTestText({}, std::nullopt);
  // One line per channel, each in its own colour; the words say it too.
  for (const AlertTestOutcome& o : outcomes) {
    QLabel* line = NewCaption("testAlertOutcome", testOutcomes_);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setText(AlertTestText(o));
    SetLabelTint(line, o.Ok ? Tint::kSuccess : Tint::kError);
    line->show();
    testOutcomes_->layout()->addWidget(line);
  }
  testOutcomes_->show();
  // The outcomes may fall below the page's fold: bring them into view once
  // the page has taken its new height.
  QTimer::singleShot(0, this, [this] {
    // Given this window as its context, the delayed call is dropped by Qt if the window is
    // destroyed first.
    if (alertsScroll_ != nullptr) alertsScroll_->ensureWidgetVisible(testOutcomes_);
  });
}

}  // namespace korbo::ui
