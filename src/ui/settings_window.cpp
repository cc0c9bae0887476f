// The settings window: its controls, layout, size and closing.
#include "ui/settings_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/router_dialog.h"
#include "ui/router_text.h"
#include "ui/settings_options.h"
#include "ui/theme.h"

namespace korbo::ui {

namespace {

// The base gap in pixels: rows use it as it is, and gaps that separate columns or groups are built
// as kStandardSpacing * 2, so 8.
constexpr int kStandardSpacing = 4;
constexpr int kPadding = 10;
// The least width the window opens with, not the least it can be dragged to. fitToContent()
// applies it only while the window is not yet visible.
constexpr int kMinWidth = 460;
// How small the window may be made; its pages then scroll.
constexpr int kNarrowWidth = 320;
// A ceiling on the minimum height: when fitToContent() arrives at a smaller height than this, that
// smaller height becomes the minimum instead.
constexpr int kMinHeight = 320;

QLabel* textLabel(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  if (bold) label->setFont(BoldFont(label->font()));
  label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  return label;
}

ElidedLabel* hintLabel(const QString& text, QWidget* parent) {
  auto* label = new ElidedLabel(text, parent);
  label->setFont(CaptionFont(label->font()));
  return label;
}

// A hint that wraps rather than cuts: the Alerts page is read at narrow widths too.
QLabel* wrappedHint(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(CaptionFont(label->font()));
  label->setWordWrap(true);
  // QLabel otherwise guesses whether a text is rich text; here markup characters in a hint are
  // shown as typed.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// With a placeholder set, adding items selects none of them, and the placeholder shows for as long
// as no item is current. Callers fill the list and then choose the entry themselves.
QComboBox* select(const char* name, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setPlaceholderText(kSelectPlaceholder);
  return combo;
}

QLineEdit* entry(const char* name, const QString& placeholder, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setPlaceholderText(placeholder);
  return e;
}

// A threshold: whole units within [min, max], shown with its unit. It is
// announced when committed, not at every digit typed.
QSpinBox* thresholdSpin(const char* name, const QString& accessibleName, int64_t min, int64_t max,
                        const QString& unit, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setAccessibleName(accessibleName);
  // The limits arrive as 64-bit values but QSpinBox holds an int, so both bounds must fit in an
  // int. The box clamps whatever is set or typed to this range.
  spin->setRange(static_cast<int>(min), static_cast<int>(max));
  spin->setSuffix(unit);
  spin->setKeyboardTracking(false);
  return spin;
}

// `proxyField`: the caption in a cell of the common width, then the entry, so
// the four entries start at the same x.
QWidget* proxyField(const QString& text, QLineEdit* entryWidget, int labelWidth, QWidget* parent) {
  // The entry is made as a child of the window; adding it to this layout moves it under `field`,
  // which owns it from then on. The stretch of 1 hands it all the width the caption leaves.
  auto* field = new QWidget(parent);
  auto* layout = new QHBoxLayout(field);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kStandardSpacing);
  auto* label = new ElidedLabel(text, field);
  label->setFont(CaptionFont(label->font()));
  // A fixed cell: the same width for every field; the layout centres it.
  label->setFixedWidth(labelWidth);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(label);
  layout->addWidget(entryWidget, 1);
  return field;
}

// `pathLabel`: the path as it is, or "(not known)"; monospace caption, cut
// with an ellipsis.
ElidedLabel* pathLabel(const std::string& path, const char* name, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  label->setObjectName(name);
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // QFontInfo describes the font actually matched on this system, whereas QFont only holds what
  // was requested, so the check has to go through QFontInfo.
  if (!QFontInfo(f).fixedPitch()) {
    // Some platforms (and the offscreen one) name no fixed font: ask by name.
    f.setFamilies(
        {"monospace", "DejaVu Sans Mono", "Noto Sans Mono", "Consolas", "Menlo", "Courier New"});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
  }
  // The system's fixed font brings its own size. The caption size is taken from the label's font,
  // which is still the default at this point, so this must come before setFont().
  f.setPointSizeF(CaptionFont(label->font()).pointSizeF());
  label->setFont(f);
  // A path made only of white space counts as unknown. SetPaths() applies the same test, so a
  // change to the rule belongs in both places.
  label->SetText(base::TrimSpace(path).empty() ? QString(kNotKnown) : FromRouterBytes(path));
  return label;
}

}  // namespace

// Builds in a fixed order: controls with their initial values, then the signals that announce
// changes, then the pages that take the controls in, and last the tab order and the size, which
// need everything in place. `settings_` is a copy, so the caller's object need not outlive the
// call.
SettingsWindow::SettingsWindow(const config::Settings& settings, const std::string& routersPath,
                               const std::string& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings) {
  // An accepted close also destroys the object, so an owner has to drop its plain pointer when
  // closed() arrives, or hold a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  QWidget* window = this;
  window->setObjectName("settingsWindow");
  window->setWindowTitle(QStringLiteral("Settings"));

  themeSelect_ = select("themeSelect", window);
  for (const ThemeOption& o : kThemeOptions) themeSelect_->addItem(o.label);
  // On a combo box that is not editable this only selects an entry whose text matches. A label
  // that is not in the list leaves the placeholder showing.
  themeSelect_->setCurrentText(ThemeLabel(settings_.Theme));
  themeHint_ = hintLabel(ThemeHint(settings_.Theme), window);
  themeHint_->setObjectName("themeHint");
  // Attached only after the initial selection, so opening saves nothing.
  connect(themeSelect_, &QComboBox::textActivated, this, &SettingsWindow::onThemeSelected);

  intervalSelect_ = select("intervalSelect", window);
  for (const IntervalOption& o : kIntervalOptions) intervalSelect_->addItem(o.label);
  // Only the selection follows the label returned here; settings_ keeps its own number of seconds,
  // and nothing is announced until the user picks an entry.
  intervalSelect_->setCurrentText(NearestIntervalLabel(settings_.RefreshIntervalSeconds));
  // textActivated comes from the user's choice alone, not from setCurrentText(), so the selection
  // can be updated from code without being announced back to the owner.
  connect(intervalSelect_, &QComboBox::textActivated, this, &SettingsWindow::onIntervalSelected);

  proxyAddressEntry_ =
      entry("proxyAddressEntry", QStringLiteral("proxy.example.net or 10.0.0.1"), window);
  // The default port is a placeholder, not text: an untouched field still reads as empty.
  proxyPortEntry_ = entry("proxyPortEntry", QString::number(config::kDefaultProxyPort), window);
  proxyUsernameEntry_ = entry("proxyUsernameEntry", QStringLiteral("optional"), window);
  proxyPasswordEntry_ = entry("proxyPasswordEntry", QStringLiteral("optional"), window);
  proxyPasswordEntry_->setEchoMode(QLineEdit::Password);
  proxyPortEntry_->setAccessibleName(QStringLiteral("Port"));
  proxyAddressEntry_->setAccessibleName(QStringLiteral("Address"));
  proxyUsernameEntry_->setAccessibleName(QStringLiteral("Username"));
  proxyPasswordEntry_->setAccessibleName(QStringLiteral("Password"));
  // Fills the entries before textChanged is connected further down, so the first validity check is
  // made by the explicit showPortValidity() call once the message label exists.
  syncProxyControls();
  // The four entries are one group, committed together: a half-typed host
  // or port is never saved or dialled.
  for (QLineEdit* e : proxyEntries()) {
    connect(e, &QLineEdit::returnPressed, this, &SettingsWindow::CommitProxyEdits);
  }
  // focusChanged reports every focus move in the application. Going from Address to Port stays
  // within the group and commits nothing; going from Port to the theme list commits the proxy.
  // Either pointer can be null, for instance when the application loses the focus, so both
  // predicates must accept null. The connection is kept because the destructor has to end it
  // early.
  focusWatch_ =
      connect(qApp, &QApplication::focusChanged, window, [this](QWidget* old, QWidget* now) {
        if (isProxyEntry(old) && !isProxyEntry(now)) CommitProxyEdits();
        if (isDeliveryControl(old) && !isDeliveryControl(now)) {
          CommitDeliveryEdits();
        }
      });
  // Runs at every keystroke, but only marks the field and shows the message; committing is left to
  // Enter, a focus change or closing.
  connect(proxyPortEntry_, &QLineEdit::textChanged, this, [this] { showPortValidity(); });

  notifyCheck_ =
      new QCheckBox(QStringLiteral("Notify when a router goes down or comes back"), window);
  notifyCheck_->setObjectName("notifyCheck");
  notifyCheck_->setChecked(settings_.NotifyOnStatusChange);
  // toggled also fires when code changes the box, hence the connection after setChecked(). A later
  // change from code needs its signals blocked, or it is announced as if the user had made it.
  connect(notifyCheck_, &QCheckBox::toggled, this, &SettingsWindow::notifyChosen);

  cpuAlertSpin_ = thresholdSpin("cpuAlertSpin", QStringLiteral("CPU alert threshold"),
                                config::kMinAlertCPUPercent, config::kMaxAlertCPUPercent,
                                QStringLiteral(" %"), window);
  temperatureAlertSpin_ =
      thresholdSpin("temperatureAlertSpin", QStringLiteral("Temperature alert threshold"),
                    config::kMinAlertTemperatureCelsius, config::kMaxAlertTemperatureCelsius,
                    QStringLiteral(" °C"), window);
  confirmChecksSpin_ =
      thresholdSpin("confirmChecksSpin", QStringLiteral("Failed checks before a router is down"),
                    config::kMinConfirmChecks, config::kMaxConfirmChecks, QString(), window);
  // The controls are filled from the normalised alerts, not the raw ones, since a spin box would
  // silently clamp a number outside its range.
  const config::Alerts alerts = settings_.Alerts.Normalize();
  cpuAlertSpin_->setValue(static_cast<int>(alerts.CPUPercent));
  temperatureAlertSpin_->setValue(static_cast<int>(alerts.TemperatureCelsius));
  confirmChecksSpin_->setValue(static_cast<int>(alerts.ConfirmChecks));
  // Attached after the initial values, so opening saves nothing.
  for (QSpinBox* spin : {cpuAlertSpin_, temperatureAlertSpin_, confirmChecksSpin_}) {
    // The slot takes no argument, so the new value is dropped and onAlertEdited() cannot tell
    // which control changed; it serves the thresholds, the check box and the times alike.
    connect(spin, &QSpinBox::valueChanged, this, &SettingsWindow::onAlertEdited);
  }

  quietCheck_ =
      new QCheckBox(QStringLiteral("Hold desktop notifications during quiet hours"), window);
  quietCheck_->setObjectName("quietHoursCheck");
  quietFromEdit_ = new QTimeEdit(window);
  quietFromEdit_->setObjectName("quietHoursFrom");
  quietFromEdit_->setAccessibleName(QStringLiteral("Quiet hours from"));
  quietToEdit_ = new QTimeEdit(window);
  quietToEdit_->setObjectName("quietHoursTo");
  quietToEdit_->setAccessibleName(QStringLiteral("Quiet hours to"));
  for (QTimeEdit* edit : {quietFromEdit_, quietToEdit_}) {
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    // Like the thresholds: a time is chosen once committed, not per key.
    edit->setKeyboardTracking(false);
  }
  quietMessage_ = NewCaption("quietHoursMessage", window);
  SetLabelTint(quietMessage_, Tint::kError);
  // Needs the check box and both time edits to exist, and comes before their signals are connected
  // so that the initial times are not taken for a choice.
  showQuietHours(alerts.QuietHours);
  connect(quietCheck_, &QCheckBox::toggled, this, &SettingsWindow::onAlertEdited);
  for (QTimeEdit* edit : {quietFromEdit_, quietToEdit_}) {
    connect(edit, &QTimeEdit::timeChanged, this, &SettingsWindow::onAlertEdited);
  }

  portMessage_ = hintLabel(QString(), window);
  portMessage_->setObjectName("proxyPortMessage");
  portMessage_->SetTint(Tint::kError);
  // The port's text was set before its textChanged signal was connected and before portMessage_
  // existed, so the state shown at opening is worked out here.
  showPortValidity();

  // Why the last change was not written, above everything it concerns; the
  // reason (a long parse error) keeps the whole width above its button.
  saveTrouble_ = new QFrame(window);
  saveTrouble_->setObjectName("settingsSaveTrouble");
  saveTrouble_->setFrameShape(QFrame::StyledPanel);
  saveTroubleLabel_ = new QLabel(saveTrouble_);
  saveTroubleLabel_->setObjectName("settingsSaveTroubleLabel");
  saveTroubleLabel_->setWordWrap(true);
  // Lets the user select and copy the reason, for example a parse error to look up in the file.
  saveTroubleLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reloadButton_ = new QPushButton(QStringLiteral("Reload"), saveTrouble_);
  reloadButton_->setObjectName("reloadSettingsButton");
  reloadButton_->setAccessibleName(QStringLiteral("Reload"));
  reloadButton_->setToolTip(
      QString("Load %1 and put it in force in place of the change").arg(config::kSettingsFile));
  connect(reloadButton_, &QPushButton::clicked, this, &SettingsWindow::reloadRequested);
  auto* troubleBox = new QVBoxLayout(saveTrouble_);
  troubleBox->setContentsMargins(8, 6, 8, 6);
  troubleBox->setSpacing(6);
  troubleBox->addWidget(saveTroubleLabel_);
  troubleBox->addWidget(reloadButton_, 0, Qt::AlignLeading);
  styleSaveTrouble();
  saveTrouble_->hide();

  routersPathLabel_ = pathLabel(routersPath, "routersPathLabel", window);
  settingsPathLabel_ = pathLabel(settingsPath, "settingsPathLabel", window);

  openFolderButton_ = new QPushButton(QStringLiteral("Open configuration folder"), window);
  openFolderButton_->setObjectName("openFolderButton");
  SetThemedIcon(openFolderButton_, IconName::kFolder, 16);
  connect(openFolderButton_, &QPushButton::clicked, this, &SettingsWindow::openFolderRequested);
  closeButton_ = new QPushButton(QStringLiteral("Close"), window);
  closeButton_->setObjectName("closeButton");
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);

  // One width for the captions of both proxy rows, so that the entries line up across them. A
  // caption added to a proxyRow() call belongs in this list too; otherwise a longer one is cut.
  const int labelWidth =
      WidestLabelWidth({"Address", "Port", "Username", "Password"}, QApplication::font());
  auto proxyRow = [&](const char* a, QLineEdit* ea, const char* b, QLineEdit* eb) {
    auto* row = new QWidget(window);
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kStandardSpacing * 2);
    grid->addWidget(proxyField(a, ea, labelWidth, row), 0, 0);
    grid->addWidget(proxyField(b, eb, labelWidth, row), 0, 1);
    // Equal stretches split the row in half, which puts the second column at the same x in both
    // rows.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return row;
  };

  // A page of the window: its controls in a column that scrolls when the
  // window is made smaller than they need.
  auto page = [&](const char* name) {
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(name);
    // Makes the content follow the width and height of the visible area. Without it the page would
    // keep its own size, and hints would not rewrap as the window narrows.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kStandardSpacing);
    // QScrollArea takes ownership of the content, and needs its layout to be set before this call
    // for the content to show. The column can still be filled afterwards, as the callers do.
    scroll->setWidget(content);
    return std::pair{scroll, column};
  };

  auto [general, box] = page("generalPage");
  generalScroll_ = general;
  // The controls were created as children of the window; adding them to a page's column moves them
  // under that page's content widget, so they scroll with it and are destroyed with it.
  box->addWidget(textLabel("Appearance", true, window));
  box->addWidget(textLabel("Theme", false, window));
  box->addWidget(themeSelect_);
  box->addWidget(themeHint_);
  box->addWidget(separator(window));
  box->addWidget(textLabel("Automatic status refresh", true, window));
  box->addWidget(textLabel("Interval between status checks", false, window));
  box->addWidget(intervalSelect_);
  box->addWidget(hintLabel("Routers are checked in the background.", window));
  box->addWidget(separator(window));
  box->addWidget(textLabel("Notifications", true, window));
  box->addWidget(notifyCheck_);
  box->addWidget(hintLabel("Alert settings are on the Alerts page.", window));
  box->addWidget(separator(window));
  box->addWidget(textLabel("SOCKS5 proxy", true, window));
  box->addWidget(proxyRow("Address", proxyAddressEntry_, "Port", proxyPortEntry_));
  box->addWidget(proxyRow("Username", proxyUsernameEntry_, "Password", proxyPasswordEntry_));
  box->addWidget(portMessage_);
  box->addWidget(hintLabel("Applies to every router; an empty address connects directly.", window));
  box->addWidget(separator(window));
  box->addWidget(textLabel("Configuration files", true, window));
  box->addWidget(textLabel(QString("Routers file (%1)").arg(config::kRoutersFile), true, window));
  box->addWidget(routersPathLabel_);
  box->addWidget(textLabel(QString("Settings file (%1)").arg(config::kSettingsFile), true, window));
  box->addWidget(settingsPathLabel_);
  box->addWidget(hintLabel("Edits to these files are picked up automatically.", window));
  box->addWidget(openFolderButton_, 0, Qt::AlignLeading);
  // Takes up the spare height, so the controls stay together at the top when the window is taller
  // than this page needs.
  box->addStretch(1);

  auto [alertsScroll, alertsBox] = page("alertsPage");
  alertsScroll_ = alertsScroll;
  alertsBox->addWidget(buildAlertsPage());
  alertsBox->addStretch(1);

  tabs_ = new QTabWidget(window);
  tabs_->setObjectName("settingsPages");
  tabs_->setDocumentMode(true);
  tabs_->addTab(generalScroll_, QStringLiteral("&General"));
  tabs_->addTab(alertsScroll_, QStringLiteral("&Alerts"));

  auto* outer = new QVBoxLayout(window);
  // No side margins, so the pages reach the window's edges; the trouble row and the button row
  // bring their own padding.
  outer->setContentsMargins(0, 0, 0, kPadding);
  outer->setSpacing(kStandardSpacing);
  {
    auto* troubleRow = new QHBoxLayout;
    troubleRow->setContentsMargins(kPadding, kPadding, kPadding, 0);
    troubleRow->addWidget(saveTrouble_);
    outer->addLayout(troubleRow);
  }
  // The tabs are the only part with a stretch: extra height goes to the pages, while the trouble
  // frame and the buttons keep theirs.
  outer->addWidget(tabs_, 1);
  outer->addWidget(separator(window));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(kPadding, 0, kPadding, 0);
  buttons->setSpacing(kStandardSpacing);
  buttons->addStretch(1);
  buttons->addWidget(closeButton_);
  outer->addLayout(buttons);

  // A plain QWidget does not close on Escape as a QDialog does. This goes through close(), so
  // Escape commits pending edits just like the Close button; it does not cancel them.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  orderFocus();
  fitToContent();
}

// Arranges controls the constructor has already created, so it must run after the threshold and
// quiet-hours widgets exist. The delivery controls are the exception: they are built on the way.
// The caller places the returned widget in the scrolling page.
QWidget* SettingsWindow::buildAlertsPage() {
  QWidget* window = this;
  auto* content = new QWidget(window);
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(kStandardSpacing);
  box->addWidget(textLabel("Health alerts", true, window));
  {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kStandardSpacing * 2);
    grid->setVerticalSpacing(kStandardSpacing);
    auto* cpuLabel = textLabel("CPU load at or above", false, window);
    // The caption has no & mnemonic, so the buddy adds no shortcut; it ties caption and field
    // together for accessibility tools.
    cpuLabel->setBuddy(cpuAlertSpin_);
    auto* temperatureLabel = textLabel("Hottest temperature at or above", false, window);
    temperatureLabel->setBuddy(temperatureAlertSpin_);
    grid->addWidget(cpuLabel, 0, 0);
    grid->addWidget(cpuAlertSpin_, 0, 1);
    grid->addWidget(temperatureLabel, 1, 0);
    grid->addWidget(temperatureAlertSpin_, 1, 1);
    auto* confirmLabel = textLabel("Failed checks before a router is down", false, window);
    confirmLabel->setBuddy(confirmChecksSpin_);
    grid->addWidget(confirmLabel, 2, 0);
    grid->addWidget(confirmChecksSpin_, 2, 1);
    // The empty third column absorbs the spare width, which keeps the spin boxes next to their
    // captions.
    grid->setColumnStretch(2, 1);
    box->addLayout(grid);
  }
  box->addWidget(wrappedHint(
      QStringLiteral("A failed power supply and a new RouterOS or firmware are announced too."),
      window));
  box->addWidget(separator(window));
  box->addWidget(textLabel("Quiet hours", true, window));
  box->addWidget(quietCheck_);
  {
    auto* row = new QHBoxLayout;
    row->setSpacing(kStandardSpacing);
    auto* from = textLabel("From", false, window);
    from->setBuddy(quietFromEdit_);
    row->addWidget(from);
    row->addWidget(quietFromEdit_);
    row->addSpacing(kStandardSpacing * 2);
    auto* to = textLabel("To", false, window);
    to->setBuddy(quietToEdit_);
    row->addWidget(to);
    row->addWidget(quietToEdit_);
    row->addStretch(1);
    box->addLayout(row);
  }
  box->addWidget(quietMessage_);
  box->addWidget(wrappedHint(
      QStringLiteral("In local time. Webhooks and e-mail are sent all the same."), window));
  box->addWidget(separator(window));
  // Must come before the lines below: deliveryBox_, sendTestButton_, testResult_ and testOutcomes_
  // are null until it has run.
  buildDeliveryControls(content);
  box->addWidget(deliveryBox_);
  box->addSpacing(kStandardSpacing * 2);
  box->addWidget(sendTestButton_, 0, Qt::AlignLeading);
  box->addWidget(testResult_);
  box->addWidget(testOutcomes_);
  return content;
}

// Rebuilds the whole chain from the current webhookRows_, so it has to run again whenever a row is
// added or removed.
void SettingsWindow::orderFocus() {
  // tabs_ is created after both pages, so a call made while the Alerts page is being built does
  // nothing; the constructor's own call at the end sets the order once every control exists.
  if (tabs_ == nullptr) return;  // still being built
  std::vector<QWidget*> order = {reloadButton_,       tabs_,
                                 themeSelect_,        intervalSelect_,
                                 notifyCheck_,        proxyAddressEntry_,
                                 proxyPortEntry_,     proxyUsernameEntry_,
                                 proxyPasswordEntry_, openFolderButton_,
                                 cpuAlertSpin_,       temperatureAlertSpin_,
                                 confirmChecksSpin_,  quietCheck_,
                                 quietFromEdit_,      quietToEdit_};
  for (const WebhookRow& r : webhookRows_) {
    order.insert(order.end(), {r.url, r.format, r.remove});
  }
  order.insert(order.end(),
               {addWebhookButton_, emailServerEntry_, emailPortEntry_, emailSecuritySelect_,
                emailUsernameEntry_, emailPasswordEntry_, showEmailPassword_, emailFromEntry_,
                emailToEntry_, sendTestButton_, closeButton_});
  // Links neighbours from front to back: reloadButton_ to tabs_, then tabs_ to themeSelect_, and
  // so on. setTabOrder() needs the pairs in this sequence to form one chain. Hidden controls can
  // stay in the list, since Tab passes over them.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Measures both pages and everything around them, then sets the minimum size and the size. It can
// be called again when the content changes: a visible window keeps its width, but its height is
// set anew.
void SettingsWindow::fitToContent() {
  // Applies pending layout changes first, so the hints read below already count widgets that were
  // just shown or hidden.
  layout()->activate();
  // The taller page whole, so that at first nothing scrolls; the window may
  // then be made smaller, down to a narrow column, and the page scrolls.
  int pageWidth = 0;
  for (QScrollArea* scroll : {generalScroll_, alertsScroll_}) {
    QWidget* content = scroll->widget();
    content->layout()->activate();
    pageWidth = std::max(pageWidth, content->minimumSizeHint().width());
  }
  // Once shown, the width is the user's.
  const int width = isVisible() ? this->width() : std::max(kMinWidth, pageWidth);
  int pageHeight = 0;
  for (QScrollArea* scroll : {generalScroll_, alertsScroll_}) {
    // Wrapped hints are as tall as the width makes them.
    QLayout* column = scroll->widget()->layout();
    // Height is asked for at the chosen width, because a wrapped hint that fits on one line at 600
    // pixels may need two at 460. A column without wrapping text just gives its size hint.
    const int h = column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                              : column->totalSizeHint().height();
    pageHeight = std::max(pageHeight, h);
  }
  // Everything but the page: the window's hint less the page's own hint
  // (the tab widget's is the taller page's plus its bar).
  int pageHint = 0;
  for (QScrollArea* scroll : {generalScroll_, alertsScroll_}) {
    // A scroll area limits its own size hint, so this can be less than the page's full height. It
    // serves only to be subtracted from the window's hint, which contains the same limited value.
    pageHint = std::max(pageHint, scroll->sizeHint().height());
  }
  // The tab bar's frame is not in the hints: a little room for it, rather
  // than a scroll bar for the last few pixels.
  const int chrome = layout()->sizeHint().height() - pageHint + kPadding * 2;
  // At most nine tenths of the screen's usable height: 1000 pixels give 900. Without a screen the
  // figure is simply too large to limit anything.
  const int most = screen() != nullptr ? screen()->availableGeometry().height() * 9 / 10 : 100000;
  // With 110 around a page of 700 the window is 810 high. If only 690 are allowed it gets 690, and
  // the page scrolls.
  const int height = std::min(chrome + pageHeight, most);
  // Narrow, but never so narrow that a page would have to scroll sideways.
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The width leaves room for a vertical scroll bar beside the widest page: 400 + 16 + 2 gives
  // 418, above kNarrowWidth. The height never exceeds the one just computed, so a short screen is
  // not overruled. resize() respects this minimum, so the window can come out wider than `width`.
  setMinimumSize(std::max(kNarrowWidth, pageWidth + scrollBar + 2), std::min(height, kMinHeight));
  resize(width, height);
}

// The Reload button sits inside the frame, so an empty text hides it too, whatever `offerReload`
// says. The refit comes last because the frame's appearance or a longer text changes the height
// needed.
void SettingsWindow::ShowSaveTrouble(const QString& text, bool offerReload) {
  saveTroubleLabel_->setText(text);
  reloadButton_->setVisible(offerReload);
  saveTrouble_->setVisible(!text.isEmpty());
  fitToContent();
}

void SettingsWindow::styleSaveTrouble() { StyleTroubleFrame(saveTrouble_); }

SettingsWindow::~SettingsWindow() {
  // QWidget's destructor hides the window and moves the focus, which would
  // otherwise reach the watch with this object's own part already gone.
  disconnect(focusWatch_);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // Closing commits what was typed, as leaving the entries does.
  CommitEdits();
  event->accept();
  emit closed();
}

void SettingsWindow::changeEvent(QEvent* event) {
  // The red frames follow the theme's error colour.
  if (event->type() == QEvent::PaletteChange) {
    // The port's style sheet holds the colour as a fixed value, which does not change with the
    // palette, so it has to be written again.
    showPortValidity();
    // The members start as null and are filled in while the window is built, so a palette change
    // arriving before the frame exists is passed over here.
    if (saveTrouble_ != nullptr) styleSaveTrouble();
    RetintLabels(this);
  }
  QWidget::changeEvent(event);
}

// Replaces only the text; the monospace font chosen by pathLabel() stays.
void SettingsWindow::SetPaths(const std::string& routersPath, const std::string& settingsPath) {
  auto show = [](ElidedLabel* label, const std::string& path) {
    if (label == nullptr) return;
    label->SetText(base::TrimSpace(path).empty() ? QString(kNotKnown) : FromRouterBytes(path));
  };
  show(routersPathLabel_, routersPath);
  show(settingsPathLabel_, settingsPath);
}

// Shows one verdict in several places: the "invalid" property, the tooltip, the border and the
// message below. Each is set on every call, in the valid case too, so no trace of an earlier error
// remains.
void SettingsWindow::showPortValidity() {
  if (!proxyPortEntry_) return;
  base::Error err = ProxyPortValidator(ToUtf8(proxyPortEntry_->text()));
  const bool invalid = static_cast<bool>(err);
  const QString message = invalid ? QString::fromStdString(err.Text()) : QString();
  proxyPortEntry_->setProperty("invalid", invalid);
  proxyPortEntry_->setToolTip(message);
  if (invalid) {
    // Resolved from the entry's present palette at each call, which is why changeEvent() calls
    // this method again after a palette change.
    QColor red = ColorOf(Tint::kError, ColorsFor(proxyPortEntry_->palette()));
    proxyPortEntry_->setStyleSheet(
        QString("QLineEdit { border: 2px solid %1; border-radius: 3px; padding: 0px 2px; }")
            .arg(red.name()));
  } else {
    // An empty style sheet gives the entry back the look of the application's style.
    proxyPortEntry_->setStyleSheet(QString());
  }
  // An empty message clears the label. The label is created later than the entry, hence its own
  // null check.
  if (portMessage_) portMessage_->SetText(message);
}

}  // namespace korbo::ui
