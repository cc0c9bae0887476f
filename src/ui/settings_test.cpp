/*
 * Drives the settings window through a real App with keys, mouse clicks and focus changes, and
 * checks what it shows, saves, logs and reports. A test fills cfg_ first and then calls open(),
 * which builds the App over it with a fake status provider and a save function that records its
 * calls. Selects save as soon as a choice is made, while typed text waits for Enter, for the focus
 * to leave or for the window to close. New settings that reach the window from outside update its
 * controls without a save. The tests need a platform where a window can become active, since
 * committing depends on focus.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <thread>

#include "tests/support/dialog_recorder.h"
#include "tests/support/fake_status_provider.h"
#include "ui/app.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

using ::testing::ElementsAre;

// Each test gets its own config, provider and records. The window is reached through object names
// alone, so renaming a control in the window breaks the tests that look for it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg_.Dir = "/home/u/.config/korbo"; }

  // An App over cfg_, whose save function records (and fails when asked).
  void open(bool withSave = true) {
    SaveFunc save;
    if (withSave) {
      save = [this](const config::Settings& s) {
        saved_.push_back(s);
        events_.push_back("save");
        // Read at each call, so a test can change the outcome between two saves of the same
        // window. By then the settings are already in saved_, which therefore lists refused saves
        // too.
        return saveError_;
      };
    }
    // Shares events_ with the save function, so a test can see whether an interval reached the
    // provider directly and in which order. The division cuts to whole seconds: 1.5 s is noted as
    // 1 s.
    provider_.onSetInterval = [this](std::chrono::nanoseconds d) {
      events_.push_back("SetInterval " + std::to_string(d.count() / 1000000000) + "s");
    };
    auto r = App::New(qApp, &cfg_, &provider_, "", "", "", save, {},
                      [this](std::string_view line) { log_.emplace_back(line); });
    ASSERT_FALSE(r.err);
    // A test may open more than once: the assignment destroys the App of the previous round, and
    // window_ is taken from the new one below.
    app_ = std::move(r.value);
    app_->Show();
    app_->ShowSettings();
    window_ = app_->SettingsWindow();
    ASSERT_NE(window_, nullptr);
    // Keyboard focus moves between widgets only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  template <class W>
  W* find(const char* name) {
    // With no window the lookup is recorded as a failure under the control's name instead of
    // crashing here; the caller still gets null.
    W* w = window_ ? window_->findChild<W*>(name) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Looked up afresh on each call, so it follows window_ when a test closes the window and opens
  // another.
  QLineEdit* port() { return find<QLineEdit>("proxyPortEntry"); }
  // Brings the Alerts page forward, as clicking its tab does.
  void showAlerts() { find<QTabWidget>("settingsPages")->setCurrentIndex(1); }

  // Chooses `label` in the select's popup with the mouse, as a user does.
  void choose(const char* selectName, const QString& label) {
    auto* combo = find<QComboBox>(selectName);
    int index = combo->findText(label);
    // The helper goes by the visible label, so a label missing from the select fails here, before
    // a click could land on another row.
    ASSERT_GE(index, 0) << label.toStdString();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // The popup may need some turns of the event loop to appear, and the click has to wait for it.
    QTRY_VERIFY(view->isVisible());
    // visualRect() answers in the coordinates of the view's viewport, which is why the click below
    // goes to the viewport and not to the view.
    QRect r = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // Waits for the popup to close, so that the checks after choose() do not run while the choice
    // is still being handled.
    QTRY_VERIFY(!view->isVisible());
  }

  // Lists the port of every save, so comparing with ElementsAre(8080) also proves that there was
  // exactly one.
  std::vector<int64_t> savedPorts() const {
    std::vector<int64_t> ports;
    for (const auto& s : saved_) ports.push_back(s.Proxy.Port);
    return ports;
  }

  // The config and the provider are declared before app_, which gets pointers to both: members are
  // destroyed in reverse order, so the two outlive it.
  config::Config cfg_;
  testing::FakeStatusProvider provider_;
  std::unique_ptr<App> app_;
  // Not owned here. After a close the App's SettingsWindow() gives null, so a test that opens the
  // window again has to fetch it anew.
  QWidget* window_ = nullptr;
  // One entry for each call of the save function, in order.
  std::vector<config::Settings> saved_;
  std::vector<std::string> events_;
  std::vector<std::string> log_;
  // What the next save returns; as built it is no error.
  base::Error saveError_;
  DialogRecorder dialogs_;
};

TEST_F(SettingsTest, OpeningShowsTheSettingsAndSavesNothing) {
  cfg_.Settings.Theme = "dark";
  // 45 is not among the choices, so the select shows 30 seconds. That rounding is for display
  // only: the empty saved_ below proves that it is not written back.
  cfg_.Settings.RefreshIntervalSeconds = 45;
  cfg_.Settings.Proxy = {.Address = "socks.lan", .Port = 1081, .Username = "u", .Password = "p"};
  open();
  EXPECT_EQ(find<QComboBox>("themeSelect")->currentText(), "Dark");
  EXPECT_EQ(find<QComboBox>("intervalSelect")->currentText(), "30 seconds");
  EXPECT_EQ(find<QComboBox>("themeSelect")->placeholderText(), "(Select one)");
  EXPECT_EQ(find<QLineEdit>("proxyAddressEntry")->text(), "socks.lan");
  EXPECT_EQ(port()->text(), "1081");
  EXPECT_EQ(find<QLineEdit>("proxyPasswordEntry")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(find<ElidedLabel>("settingsPathLabel")->text(),
            QString::fromStdString(cfg_.SettingsPath()));
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(window_->windowTitle(), "Settings");
  EXPECT_GE(window_->width(), 460);
  // At its first size the General page shows whole.
  EXPECT_EQ(find<QScrollArea>("generalPage")->verticalScrollBar()->maximum(), 0);
}

// Made narrow and short, the window keeps every control usable: the pages
// scroll down, and nothing is cut off at the right.
TEST_F(SettingsTest, ANarrowWindowScrollsItsPagesAndCutsNothingOff) {
  // With a webhook configured, the controls of its row are measured along with the rest.
  cfg_.Settings.Alerts.Webhooks = {{.URL = "https://ntfy.example.net/routers"}};
  open();
  window_->resize(window_->minimumSize());
  EXPECT_LE(window_->width(), 360);
  for (const char* name : {"generalPage", "alertsPage"}) {
    SCOPED_TRACE(name);
    auto* page = find<QScrollArea>(name);
    find<QTabWidget>("settingsPages")->setCurrentWidget(page);
    // A layout is brought up to date through posted events. Without running them, the scroll range
    // and positions could still be those from before the resize and the change of page.
    QApplication::processEvents();
    EXPECT_GT(page->verticalScrollBar()->maximum(), 0);
    for (QWidget* w : page->widget()->findChildren<QWidget*>()) {
      // Hidden controls are not in the layout, so their geometry says nothing. Labels are left out
      // because the check is about the controls a user operates.
      if (!w->isVisibleTo(page->widget()) || qobject_cast<QLabel*>(w) != nullptr) continue;
      // Mapped to the viewport, the part that can be seen: the page inside it could be wider, and
      // a control could fit the page and still be cut off.
      const QRect r(w->mapTo(page->viewport(), QPoint(0, 0)), w->size());
      // QRect::right() is left + width - 1: a control at 10 that is 300 wide ends at 309.
      EXPECT_LE(r.right(), page->viewport()->width()) << w->objectName().toStdString();
    }
  }
}

TEST_F(SettingsTest, ProxyEntriesLineUpAfterUnclippedLabels) {
  open();
  QApplication::processEvents();
  // Measured from the window, because entries may sit in different parents and their own x()
  // values could not be compared.
  auto x = [&](const char* name) {
    QWidget* e = find<QLineEdit>(name);
    return e->mapTo(window_, QPoint(0, 0)).x();
  };
  EXPECT_EQ(x("proxyAddressEntry"), x("proxyUsernameEntry"));
  EXPECT_EQ(x("proxyPortEntry"), x("proxyPasswordEntry"));
  // Each entry starts after its whole label, never over it.
  for (ElidedLabel* label : window_->findChildren<ElidedLabel*>()) {
    if (label->text() == "Username" || label->text() == "Password") {
      EXPECT_FALSE(label->IsElided()) << label->text().toStdString();
      // Label and entry are found through a shared parent, and the x() values compared below are
      // both relative to it.
      QWidget* entry = label->parentWidget()->findChild<QLineEdit*>();
      EXPECT_GE(entry->x(), label->x() + label->width());
    }
  }
}

TEST_F(SettingsTest, StoredValuesShowTheNearestChoice) {
  struct Case {
    int64_t seconds;
    const char* label;
  };
  for (Case c : {Case{45, "30 seconds"}, Case{20, "10 seconds"}, Case{7200, "1 hour"},
                 Case{86400, "1 hour"}, Case{300, "5 minutes"}}) {
    // Set before open(), so each round's new App starts from this value.
    cfg_.Settings.RefreshIntervalSeconds = c.seconds;
    open();
    EXPECT_EQ(find<QComboBox>("intervalSelect")->currentText(), c.label) << c.seconds;
  }
  // One value below the valid range and one above it; both show 1080.
  for (int64_t p : {0, 70000}) {
    cfg_.Settings.Proxy.Port = p;
    open();
    EXPECT_EQ(port()->text(), "1080") << p;
  }
  cfg_.Settings.Theme = "purple";
  open();
  EXPECT_EQ(find<QComboBox>("themeSelect")->currentText(), "System");
  // Covers all the openings above: replacing a stored value on the screen never writes the
  // replacement to the file.
  EXPECT_TRUE(saved_.empty());
}

TEST_F(SettingsTest, UnknownPathsShowNotKnownInMonospace) {
  // Without a Config there is no path to show, so the label has to fall back to a text of its own.
  auto r = App::New(qApp, nullptr, &provider_, "", "", "", {}, {}, {});
  ASSERT_FALSE(r.err);
  app_ = std::move(r.value);
  app_->ShowSettings();
  window_ = app_->SettingsWindow();
  auto* label = find<ElidedLabel>("settingsPathLabel");
  EXPECT_EQ(label->text(), "(not known)");
  // QFontInfo tells about the font really in use, where QFont would only repeat the one asked for.
  EXPECT_TRUE(QFontInfo(label->font()).fixedPitch());
}

TEST_F(SettingsTest, APortIsSavedWhenEnterIsPressedNotWhileTyping) {
  open();
  port()->setFocus();
  // The entry already holds a port; selecting and deleting it first keeps the typed digits from
  // being added to it.
  port()->selectAll();
  QTest::keyClick(port(), Qt::Key_Delete);
  QTest::keyClicks(port(), "8080");
  EXPECT_TRUE(saved_.empty());
  EXPECT_FALSE(port()->property("invalid").toBool());
  QTest::keyClick(port(), Qt::Key_Return);
  EXPECT_THAT(savedPorts(), ElementsAre(8080));
  QTest::keyClick(port(), Qt::Key_Return);  // nothing new to commit
  EXPECT_THAT(savedPorts(), ElementsAre(8080));

  // A port typed one digit too far is marked at once and never saved.
  QTest::keyClick(port(), Qt::Key_9);
  EXPECT_TRUE(port()->property("invalid").toBool());
  EXPECT_EQ(find<ElidedLabel>("proxyPortMessage")->text(), "enter a port between 1 and 65535");
  // Enter commits a valid port only, so the list of saves stays as it was.
  QTest::keyClick(port(), Qt::Key_Return);
  EXPECT_THAT(savedPorts(), ElementsAre(8080));
}

TEST_F(SettingsTest, InvalidPortTextsAreMarkedWithoutBlockingTyping) {
  open();
  // The empty text types no key at all, so clear() alone has to mark the entry. "80 80" shows that
  // a space is ignored at the ends only.
  for (const char* text : {"0", "65536", "abc", "", "-1", "80 80"}) {
    port()->clear();
    QTest::keyClicks(port(), text);
    // The text stays exactly as typed: a wrong port is marked, but no key is swallowed.
    EXPECT_EQ(port()->text(), text);
    EXPECT_TRUE(port()->property("invalid").toBool()) << text;
    EXPECT_EQ(port()->toolTip(), "enter a port between 1 and 65535") << text;
  }
  // A valid text has to take back both signs of the error, the mark and the message. The spaces
  // around 65535 do not count against it.
  port()->setText(" 65535 ");
  EXPECT_FALSE(port()->property("invalid").toBool());
  EXPECT_TRUE(find<ElidedLabel>("proxyPortMessage")->text().isEmpty());
}

TEST_F(SettingsTest, TheProxyGroupIsSavedOnceWhenTheFocusLeavesIt) {
  open();
  auto* user = find<QLineEdit>("proxyUsernameEntry");
  auto* pass = find<QLineEdit>("proxyPasswordEntry");
  // Address, port, user name and password form one group, so an edit of two of them has to end in
  // a single save that carries both.
  user->setFocus();
  QTest::keyClicks(user, " ad ");
  QTest::keyClick(user, Qt::Key_Tab);  // to the password: still in the group
  ASSERT_EQ(window_->focusWidget(), pass);
  QTest::keyClicks(pass, " s3 ");
  EXPECT_TRUE(saved_.empty());
  // This button lies outside the group. The focus change is delivered during the call, so the save
  // can be checked at once.
  find<QPushButton>("openFolderButton")->setFocus();
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Proxy.Username, "ad");    // trimmed
  EXPECT_EQ(saved_[0].Proxy.Password, " s3 ");  // exactly as typed
  // Only the saved value is trimmed, not the text in the entry. Leaving the group again therefore
  // has to compare the trimmed "ad" with the value in force, or the spaces would cause a second
  // save.
  EXPECT_EQ(user->text(), " ad ");
  // Leaving again with nothing changed saves nothing.
  user->setFocus();
  find<QComboBox>("themeSelect")->setFocus();
  EXPECT_EQ(saved_.size(), 1u);
}

TEST_F(SettingsTest, ClosingTheWindowCommitsAnEditInProgress) {
  open();
  auto* address = find<QLineEdit>("proxyAddressEntry");
  address->setFocus();
  QTest::keyClicks(address, "socks.lan");
  EXPECT_TRUE(saved_.empty());
  // Escape closes the window while the address still has the focus, with neither Enter nor a
  // change of focus to commit it first.
  QTest::keyClick(window_, Qt::Key_Escape);
  EXPECT_EQ(app_->SettingsWindow(), nullptr);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Proxy.Address, "socks.lan");

  // The main window closing (the program ends) commits too.
  app_->ShowSettings();
  window_ = app_->SettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  port()->setFocus();
  port()->selectAll();
  QTest::keyClicks(port(), "1090");
  // The settings window is still open with an edit in it, so the commit has to come from closing
  // the main window.
  app_->MainWindow()->close();
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].Proxy.Port, 1090);
}

TEST_F(SettingsTest, ReloadLeavesWhatIsBeingTypedAlone) {
  open();
  auto* address = find<QLineEdit>("proxyAddressEntry");
  address->setFocus();
  QTest::keyClicks(address, "socks.l");
  config::Config reloaded = cfg_;
  // The address differs from the typed "socks.l", so an overwritten entry would show. The other
  // members differ from what the window holds, so each has to be seen changing.
  reloaded.Settings.Proxy = {
      .Address = "socks.", .Port = 1090, .Username = "bob", .Password = "pw"};
  reloaded.Settings.Theme = "light";
  app_->ApplyConfig(&reloaded);
  EXPECT_EQ(address->text(), "socks.l");
  EXPECT_EQ(port()->text(), "1090");
  EXPECT_EQ(find<QLineEdit>("proxyUsernameEntry")->text(), "bob");
  EXPECT_EQ(find<QLineEdit>("proxyPasswordEntry")->text(), "pw");
  EXPECT_EQ(find<QComboBox>("themeSelect")->currentText(), "Light");
  EXPECT_TRUE(saved_.empty());  // bringing controls up to date never saves

  // Typed into but no longer focused, inside the group: still left alone.
  port()->setFocus();
  app_->ApplyConfig(&reloaded);
  EXPECT_EQ(address->text(), "socks.l");
  EXPECT_TRUE(saved_.empty());

  // Once committed, the next reload updates it.
  find<QComboBox>("themeSelect")->setFocus();
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Proxy.Address, "socks.l");
  // The same config as before is applied: this time it wins, because no edit is waiting any more.
  app_->ApplyConfig(&reloaded);
  EXPECT_EQ(address->text(), "socks.");
}

TEST_F(SettingsTest, AlertThresholdsShowTheirUnitsAndAreSavedWhenCommitted) {
  // The members not named here keep their defaults. The checks below compare whole Alerts values,
  // so a save that altered another member would fail them too.
  cfg_.Settings.Alerts = {.CPUPercent = 85, .TemperatureCelsius = 65};
  open();
  showAlerts();
  auto* cpu = find<QSpinBox>("cpuAlertSpin");
  auto* temperature = find<QSpinBox>("temperatureAlertSpin");
  ASSERT_TRUE(cpu && temperature);
  EXPECT_EQ(cpu->accessibleName(), "CPU alert threshold");
  EXPECT_EQ(temperature->accessibleName(), "Temperature alert threshold");
  EXPECT_EQ(cpu->text(), "85 %");
  EXPECT_EQ(temperature->text(), "65 °C");
  EXPECT_EQ(std::pair(cpu->minimum(), cpu->maximum()), std::pair(1, 100));
  EXPECT_EQ(std::pair(temperature->minimum(), temperature->maximum()), std::pair(-40, 150));
  EXPECT_TRUE(saved_.empty());

  // Typing saves nothing until Enter; then both thresholds go together.
  cpu->setFocus();
  // Selecting covers the number but not the unit, so the typed digits replace 85 and the " %"
  // stays.
  cpu->selectAll();
  QTest::keyClicks(cpu, "95");
  EXPECT_TRUE(saved_.empty());
  QTest::keyClick(cpu, Qt::Key_Return);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Alerts, (config::Alerts{95, 65}));
  // An arrow step is a choice of its own.
  temperature->setFocus();
  // One step from 65 to 64, saved without Enter, unlike typed digits.
  QTest::keyClick(temperature, Qt::Key_Down);
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].Alerts, (config::Alerts{95, 64}));
  // Committing the value in force saves nothing.
  QTest::keyClick(temperature, Qt::Key_Return);
  EXPECT_EQ(saved_.size(), 2u);

  // A reload leaves a threshold being typed alone and updates the other.
  cpu->setFocus();
  cpu->selectAll();
  // A 7 may be the start of a longer number, so the reload below must not replace it with 80.
  QTest::keyClicks(cpu, "7");
  config::Config reloaded = cfg_;
  reloaded.Settings.Alerts = {.CPUPercent = 80, .TemperatureCelsius = 55};
  app_->ApplyConfig(&reloaded);
  EXPECT_EQ(cpu->text(), "7 %");
  EXPECT_EQ(temperature->value(), 55);
  EXPECT_EQ(saved_.size(), 2u) << "bringing controls up to date never saves";
  temperature->setFocus();  // commits what was typed
  ASSERT_EQ(saved_.size(), 3u);
  // The 55 comes from the reload, not from the 64 saved before: a commit adds the edit to the
  // settings now in force and does not bring back older ones.
  EXPECT_EQ(saved_[2].Alerts, (config::Alerts{7, 55}));
}

// Quiet hours: off by default, offered as 22:00 to 07:00; turned on, changed
// and turned off from the window, and brought up to date by a reload, as the
// number of checks that confirm a router down is.
TEST_F(SettingsTest, QuietHoursAndConfirmChecksAreChosenAndReloaded) {
  open();
  showAlerts();
  auto* check = find<QCheckBox>("quietHoursCheck");
  auto* from = find<QTimeEdit>("quietHoursFrom");
  auto* to = find<QTimeEdit>("quietHoursTo");
  ASSERT_TRUE(check && from && to);
  EXPECT_EQ(from->accessibleName(), "Quiet hours from");
  EXPECT_EQ(to->accessibleName(), "Quiet hours to");
  EXPECT_FALSE(check->isChecked());
  // The times are already shown while quiet hours are off, but cannot be changed until the box is
  // checked.
  EXPECT_FALSE(from->isEnabled());
  EXPECT_EQ(from->text(), "22:00");
  EXPECT_EQ(to->text(), "07:00");

  check->click();
  ASSERT_EQ(saved_.size(), 1u);
  // Times are kept as minutes after midnight, here 1320 and 420. From may be larger than To: the
  // span then runs over midnight.
  EXPECT_EQ(saved_[0].Alerts.QuietHours, (config::QuietHours{22 * 60, 7 * 60}));
  EXPECT_TRUE(from->isEnabled());
  // setTime() raises the same change signal as a step by the user, so the new time is saved
  // without Enter. 6:30 is minute 390.
  to->setTime(QTime(6, 30));
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1].Alerts.QuietHours, (config::QuietHours{22 * 60, 6 * 60 + 30}));
  auto* quietMessage = find<QLabel>("quietHoursMessage");
  EXPECT_FALSE(quietMessage->isVisible());
  // From is 22:00 as well, so the two ends meet.
  to->setTime(QTime(22, 0));  // no span: refused, nothing to save
  EXPECT_EQ(saved_.size(), 2u);
  EXPECT_TRUE(quietMessage->isVisible());
  EXPECT_EQ(quietMessage->text(),
            "From and To are the same time: choose a span of at least a minute.");
  auto* confirm = find<QSpinBox>("confirmChecksSpin");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->accessibleName(), "Failed checks before a router is down");
  EXPECT_EQ(std::pair(confirm->minimum(), confirm->maximum()), std::pair(1, 20));
  // The refused 22:00 is still on the screen. This save has to carry the last valid span, 1320 to
  // 390, and not what the entries show.
  confirm->setValue(3);
  ASSERT_EQ(saved_.size(), 3u);
  EXPECT_EQ(saved_[2].Alerts.ConfirmChecks, 3);
  EXPECT_EQ(saved_[2].Alerts.QuietHours, (config::QuietHours{22 * 60, 6 * 60 + 30}))
      << "an empty span leaves the quiet hours in force";

  config::Config reloaded = cfg_;
  reloaded.Settings.Alerts.QuietHours = config::QuietHours{23 * 60, 6 * 60};
  app_->ApplyConfig(&reloaded);
  EXPECT_EQ(from->text(), "23:00");
  EXPECT_EQ(to->text(), "06:00");
  // The reloaded span is valid, so the message about the refused one has to go.
  EXPECT_FALSE(quietMessage->isVisible());
  // The reloaded config holds 2, not the 3 chosen above, so the spin box goes back.
  EXPECT_EQ(confirm->value(), 2);
  EXPECT_EQ(saved_.size(), 3u) << "bringing controls up to date never saves";
  check->click();
  ASSERT_EQ(saved_.size(), 4u);
  // Switched off is stored as no span at all, not as an empty one.
  EXPECT_EQ(saved_[3].Alerts.QuietHours, std::nullopt);
}

// The Alerts page by keyboard alone: Tab walks its controls in reading
// order, each webhook's row together, and ends at Close.
TEST_F(SettingsTest, TabWalksTheAlertsPageInReadingOrder) {
  // Two webhooks show that the order runs row by row: with one, an order by column would look the
  // same.
  cfg_.Settings.Alerts.Webhooks = {{.URL = "https://a.example.net/"},
                                   {.URL = "https://b.example.net/"}};
  open();
  // Does nothing: the walk passes the test button but never presses it.
  app_->Settings()->SetSendTest([](const config::Alerts&, auto) {});
  showAlerts();
  find<QWidget>("cpuAlertSpin")->setFocus();
  std::vector<std::string> walked;
  // The walk has 21 stops; the limit of 30 ends it if Tab runs in a circle that misses Close.
  for (int i = 0; i < 30 && walked.size() < 30; ++i) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    // A spin box's own entry holds the focus for it.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w->parentWidget())) w = spin;
    walked.push_back(w->objectName().toStdString());
    if (walked.back() == "closeButton") break;
    // The key goes to the widget that really has the focus, which for a spin box is the entry
    // inside it and not w.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // The two quiet hours times are absent because quiet hours are off: a disabled control takes no
  // focus.
  EXPECT_THAT(walked, ElementsAre("cpuAlertSpin", "temperatureAlertSpin", "confirmChecksSpin",
                                  "quietHoursCheck", "webhookURLEntry", "webhookFormatSelect",
                                  "removeWebhookButton", "webhookURLEntry", "webhookFormatSelect",
                                  "removeWebhookButton", "addWebhookButton", "emailServerEntry",
                                  "emailPortEntry", "emailSecuritySelect", "emailUsernameEntry",
                                  "emailPasswordEntry", "emailShowPassword", "emailFromEntry",
                                  "emailToEntry", "sendTestAlertButton", "closeButton"));
  // The remove buttons show only an icon: they say what they do.
  auto removes = window_->findChildren<QWidget*>("removeWebhookButton");
  ASSERT_EQ(removes.size(), 2);
  EXPECT_EQ(removes[1]->accessibleName(), "Remove webhook 2");
  EXPECT_EQ(removes[1]->toolTip(), "Remove this webhook");
  EXPECT_TRUE(saved_.empty()) << "walking through saves nothing";
}

// Outcomes come from the delivery's thread. While they are awaited the
// button waits; those of a window closed meanwhile are dropped.
TEST_F(SettingsTest, TestOutcomesFromAnotherThreadReachOnlyTheWindowThatAsked) {
  cfg_.Settings.Alerts.Webhooks = {{.URL = "https://ntfy.example.net/a"}};
  std::vector<config::Alerts> asked;
  // Keeps the window's callback, so the test decides when the outcome arrives.
  std::function<void(std::vector<AlertTestOutcome>)> pending;
  open();
  app_->Settings()->SetSendTest([&](const config::Alerts& a, auto done) {
    asked.push_back(a);
    pending = std::move(done);
  });
  showAlerts();
  auto* button = find<QPushButton>("sendTestAlertButton");
  auto answer = [&](std::vector<AlertTestOutcome> outcomes) {
    // exchange() empties pending, so a callback is used once. After join() it has run to its end,
    // and what is left to do waits in the queue of the window's thread.
    std::thread worker([done = std::exchange(pending, nullptr), outcomes] { done(outcomes); });
    worker.join();
  };

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  // The test goes to the addresses the page holds, without a save first.
  EXPECT_EQ(asked[0].Webhooks, cfg_.Settings.Alerts.Webhooks);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), "Sending…");
  answer({{"webhook 1 (ntfy.example.net)", false, "HTTP/1.1 403 Forbidden"}});
  // The callback ran on the worker, but the button changes only when the window's own thread
  // handles the post, so this has to wait for it.
  QTRY_VERIFY(button->isEnabled());
  auto* outcome = find<QLabel>("testAlertOutcome");
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->text(),
            "webhook 1 (ntfy.example.net) did not take the test alert: HTTP/1.1 403 Forbidden");

  // This second request is left open while its window closes and a new one takes its place; the
  // answer then arrives for a window that is gone.
  QTest::mouseClick(button, Qt::LeftButton);
  window_->close();
  app_->ShowSettings();
  window_ = app_->SettingsWindow();
  answer({{"webhook 1 (ntfy.example.net)", true, "HTTP/1.1 200 OK"}});
  // The post is queued by the time the worker has ended: run it.
  QCoreApplication::sendPostedEvents();
  QApplication::processEvents();
  // Called directly and not through find(), which would count the expected null as a failure.
  EXPECT_EQ(window_->findChild<QLabel*>("testAlertOutcome"), nullptr);
  // The wait belonged to the closed window, so the new one must not start with a disabled button.
  EXPECT_TRUE(find<QPushButton>("sendTestAlertButton")->isEnabled());
}

// Opens the popup and picks the entry already chosen. A save here would write the file, and an
// interval set again would reach the provider, for no change.
TEST_F(SettingsTest, ChoosingTheValueInForceDoesNothing) {
  cfg_.Settings.Theme = "dark";
  cfg_.Settings.RefreshIntervalSeconds = 60;
  open();
  choose("themeSelect", "Dark");
  choose("intervalSelect", "1 minute");
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(provider_.intervals().empty());
}

TEST_F(SettingsTest, ChoosingDarkInstallsItAndSaves) {
  open();
  choose("themeSelect", "Dark");
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Theme, "dark");
  // The palette is checked on the application, not on the window: the theme applies to the whole
  // program. Choosing Dark and then Light makes sure that at least one change is seen, whatever
  // palette was there before.
  EXPECT_EQ(VariantOf(QApplication::palette()), Variant::kDark);
  choose("themeSelect", "Light");
  EXPECT_EQ(VariantOf(QApplication::palette()), Variant::kLight);
}

// The metrics members are edited by hand only: a save from the window must
// write them back as they were.
TEST_F(SettingsTest, ASaveKeepsTheMembersTheWindowHasNoFieldsFor) {
  // The save function gets the whole Settings value, so a save built only from the window's fields
  // would lose these two.
  cfg_.Settings.MetricsListen = "127.0.0.1:9436";
  cfg_.Settings.MetricsWebConfig = "/etc/korbo/web.yml";
  open();
  choose("themeSelect", "Dark");
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].MetricsListen, "127.0.0.1:9436");
  EXPECT_EQ(saved_[0].MetricsWebConfig, "/etc/korbo/web.yml");
}

TEST_F(SettingsTest, ChoosingAnIntervalReachesTheServiceOnlyThroughTheSave) {
  open();
  choose("intervalSelect", "5 minutes");
  // The controller's save puts it in force; a second way round would race it.
  EXPECT_THAT(events_, ElementsAre("save"));
  EXPECT_TRUE(provider_.intervals().empty());
  EXPECT_EQ(saved_.back().RefreshIntervalSeconds, 300);
}

// An error as the controller gives it when the file's guard refuses a save.
base::Error notSaved(const std::string& text, config::SettingsNotSaved::Kind kind) {
  // The payload marks a refusal over the file, which the window reports beside its controls. An
  // error without it ends in a dialog, as the test of the failing save expects.
  return base::Error::WithPayload(text, config::SettingsNotSaved{kind});
}

TEST_F(SettingsTest, ASaveRefusedOverTheFileIsSaidBesideTheControlsWithReload) {
  struct Case {
    config::SettingsNotSaved::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {config::SettingsNotSaved::kChangedOnDisk, "settings.json was changed outside Korbo"},
      {config::SettingsNotSaved::kDoesNotLoad,
       "settings.json cannot be read: parse /home/u/.config/korbo/settings.json: line 1, column "
       "2: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int reloads = 0;
    saveError_ = notSaved(c.text, c.kind);
    open();
    // Counts its calls and fails, so the test can tell that the button reached it and that its
    // error took the place of the first one.
    app_->Settings()->SetReload([&]() -> base::Result<config::Settings> {
      ++reloads;
      return base::Errorf("settings.json cannot be read: open /x: permission denied");
    });
    auto* trouble = find<QWidget>("settingsSaveTrouble");
    auto* label = find<QLabel>("settingsSaveTroubleLabel");
    auto* reload = find<QPushButton>("reloadSettingsButton");
    EXPECT_FALSE(trouble->isVisible());
    // Taken before the message appears: the window may grow for it and has to come back to this
    // height once it is gone.
    const int heightBefore = window_->height();

    choose("themeSelect", "Dark");
    EXPECT_TRUE(trouble->isVisible());
    // The text is shown as it came from the save; only the log line puts a prefix before it.
    EXPECT_EQ(label->text().toStdString(), c.text);
    EXPECT_TRUE(reload->isVisible());
    EXPECT_EQ(reload->accessibleName(), "Reload");
    EXPECT_GE(window_->height(), heightBefore) << "the window grows to show it, screen allowing";
    EXPECT_LE(trouble->geometry().bottom(), window_->height());
    EXPECT_LT(trouble->y(), find<QComboBox>("themeSelect")->mapTo(window_, QPoint(0, 0)).y())
        << "above the controls";
    EXPECT_TRUE(dialogs_.shown.empty()) << "no dialog for what the window says itself";
    EXPECT_EQ(VariantOf(QApplication::palette()), Variant::kDark) << "the choice stays in force";
    EXPECT_THAT(log_, ElementsAre("ui: cannot save the settings: " + c.text));

    // A Reload that fails says why in the same place.
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(label->text(), "settings.json cannot be read: open /x: permission denied");

    // A window opened later still says it; a save that succeeds ends it.
    window_->close();
    app_->ShowSettings();
    window_ = app_->SettingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    // The new window was built after the refused save, so the message has to be kept outside the
    // window that first showed it.
    EXPECT_TRUE(find<QWidget>("settingsSaveTrouble")->isVisible());
    // From here on saves succeed, so the next choice ends the message.
    saveError_ = {};
    choose("intervalSelect", "5 minutes");
    EXPECT_FALSE(find<QWidget>("settingsSaveTrouble")->isVisible());
    EXPECT_EQ(window_->height(), heightBefore);
    // The next row opens a new App on the same fixture, and its check expects exactly one log
    // line.
    saved_.clear();
    log_.clear();
  }
}

TEST_F(SettingsTest, TheThemeHintDescribesTheChosenTheme) {
  const char* kSystem = "System follows your operating system setting.";
  const char* kDark = "Dark keeps the windows dark, whatever your operating system uses.";
  const char* kLight = "Light keeps the windows light, whatever your operating system uses.";
  // A stored theme with a space and capitals has to give the hint of Light, as it gives the label.
  cfg_.Settings.Theme = " LIGHT";
  open();
  // Reads the label again on each call, so every check sees the current text.
  auto hint = [&] { return find<ElidedLabel>("themeHint")->text(); };
  EXPECT_EQ(hint(), kLight) << "as opened";
  choose("themeSelect", "Dark");
  EXPECT_EQ(hint(), kDark);
  choose("themeSelect", "System");
  EXPECT_EQ(hint(), kSystem);
  choose("themeSelect", "Light");
  EXPECT_EQ(hint(), kLight);
  // A reload of the file shows the hint of what it holds.
  config::Settings onDisk = saved_.back();
  onDisk.Theme = "dark";
  app_->Settings()->SetReload([&]() -> base::Result<config::Settings> { return onDisk; });
  // The refused save is only the way to the Reload button, which comes with its message.
  saveError_ =
      notSaved("settings.json was changed outside Korbo", config::SettingsNotSaved::kChangedOnDisk);
  choose("themeSelect", "System");
  QTest::mouseClick(find<QPushButton>("reloadSettingsButton"), Qt::LeftButton);
  // The file wins: System was chosen just before but refused, and Reload replaces it in both the
  // select and the hint.
  EXPECT_EQ(find<QComboBox>("themeSelect")->currentText(), "Dark");
  EXPECT_EQ(hint(), kDark);
}

TEST_F(SettingsTest, ReloadShowsTheLoadedSettingsAndEndsTheMessage) {
  saveError_ =
      notSaved("settings.json was changed outside Korbo", config::SettingsNotSaved::kChangedOnDisk);
  open();
  // Theme, interval, address and port are all set apart from what the window will show, so each
  // control has to be seen taking its value from the reload.
  config::Settings onDisk;
  onDisk.Theme = "light";
  onDisk.RefreshIntervalSeconds = 900;
  onDisk.Proxy = {.Address = "socks.lan", .Port = 1081};
  app_->Settings()->SetReload([&]() -> base::Result<config::Settings> { return onDisk; });
  choose("themeSelect", "Dark");
  ASSERT_TRUE(find<QWidget>("settingsSaveTrouble")->isVisible());

  QTest::mouseClick(find<QPushButton>("reloadSettingsButton"), Qt::LeftButton);
  EXPECT_FALSE(find<QWidget>("settingsSaveTrouble")->isVisible());
  EXPECT_EQ(find<QComboBox>("themeSelect")->currentText(), "Light");
  EXPECT_EQ(find<QComboBox>("intervalSelect")->currentText(), "15 minutes");
  EXPECT_EQ(find<QLineEdit>("proxyAddressEntry")->text(), "socks.lan");
  EXPECT_EQ(port()->text(), "1081");
  // Dark was in force although its save was refused, so the reload has to install the theme and
  // not just show its name.
  EXPECT_EQ(VariantOf(QApplication::palette()), Variant::kLight);
  // The one entry is the refused choice of Dark.
  EXPECT_EQ(saved_.size(), 1u) << "reloading saves nothing";
}

TEST_F(SettingsTest, FailingSaveShowsTheErrorOverTheSettingsWindowAndKeepsTheChoice) {
  // A plain error without the payload of notSaved(), so it goes to a dialog and not to the message
  // in the window.
  saveError_ = base::Errorf("app: cannot save the settings: open /ro/settings.json: read-only");
  open();
  choose("intervalSelect", "2 minutes");
  EXPECT_THAT(log_, ElementsAre("ui: cannot save the settings: app: cannot save the settings: "
                                "open /ro/settings.json: read-only"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // With the settings window as its parent the dialog stands over it and not over the main window.
  EXPECT_EQ(dialogs_.shown[0].parent, window_);
  // The dialog starts the error with a capital, "App:" for "app:", while the log above keeps it as
  // it came.
  EXPECT_EQ(dialogs_.shown[0].text,
            "App: cannot save the settings: open /ro/settings.json: read-only");
  // A failed save does not turn the select back: the choice stays on the screen.
  EXPECT_EQ(find<QComboBox>("intervalSelect")->currentText(), "2 minutes");
}

TEST_F(SettingsTest, ClosingForgetsTheWindowAndReopeningBuildsAFreshOne) {
  open();
  // A QPointer turns null when its widget is destroyed, so the test can see that the closed window
  // is really freed.
  QPointer<QWidget> first = window_;
  config::Config edited = cfg_;
  edited.Settings.RefreshIntervalSeconds = 900;
  edited.Settings.Proxy.Address = "edited.lan";

  window_->close();  // the window manager's close control sends this event
  EXPECT_EQ(app_->SettingsWindow(), nullptr);
  // Applied while no settings window exists; the next one has to be built from these values and
  // not from those of the closed window.
  app_->ApplyConfig(&edited);
  // The window is destroyed some time after close() returns, so this waits instead of checking at
  // once.
  QTRY_VERIFY(first.isNull());

  app_->ShowSettings();
  window_ = app_->SettingsWindow();
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(find<QComboBox>("intervalSelect")->currentText(), "15 minutes");
  EXPECT_EQ(find<QLineEdit>("proxyAddressEntry")->text(), "edited.lan");

  // The window's own button has to end in the same state as the close event above. Nothing was
  // edited, so neither way saves.
  QTest::mouseClick(find<QPushButton>("closeButton"), Qt::LeftButton);
  EXPECT_EQ(app_->SettingsWindow(), nullptr);
  EXPECT_TRUE(saved_.empty());
}

TEST_F(SettingsTest, WithoutConfigOrSaverChangesSaveNothingAndReportNothing) {
  // Both the Config and the save function are absent. That is a valid way to run, not an error:
  // controls can be used, and neither a log line nor a dialog follows.
  auto r = App::New(qApp, nullptr, &provider_, "", "", "", {}, {},
                    [this](std::string_view line) { log_.emplace_back(line); });
  ASSERT_FALSE(r.err);
  app_ = std::move(r.value);
  app_->Show();
  app_->ShowSettings();
  window_ = app_->SettingsWindow();
  choose("intervalSelect", "10 seconds");
  QTest::keyClicks(find<QLineEdit>("proxyAddressEntry"), "p");
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace korbo::ui
