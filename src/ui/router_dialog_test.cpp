/*
 * Drives the router dialog through its widgets, found mostly by object name, and checks problem
 * texts, enabled buttons, router() and the signals. Each test calls open(), which builds a new
 * dialog on a copy of list_ and collects announced routers in saved_. Connection tests go to
 * FakeTest, which keeps each request until the test answers it, so late and cancelled answers can
 * be played in a fixed order. A second fixture adds lookups for maintenance windows. Changes to
 * list_ must come before open(); saved_ and the recorded calls carry over from one open() to the
 * next.
 */
#include "ui/router_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "rows/cause.h"
#include "tests/support/router_dialog_fixture.h"
#include "ui/maintenance_editor.h"

namespace korbo::ui {
namespace {

using namespace std::chrono_literals;
using Field = config::EntryProblem::Field;
using Mode = RouterDialog::Mode;

// Sets name, address and port and leaves the rest at their defaults; port 0 stands for the default
// port.
config::Router R(std::string name, std::string address, int64_t port = 0) {
  return {.Name = std::move(name), .Address = std::move(address), .Port = port};
}

// A test function that records what it was asked and answers only when the
// test says so, like a check still on the wire.
struct FakeTest {
  struct Call {
    config::Router router;
    std::function<void(rows::CheckOutcome)> done;
    // Shared with the cancel function, so the flag stays valid when the vector of calls grows or
    // is cleared.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };
  std::vector<Call> calls;

  // Cancelling only sets the flag and does not hold back `done`, so a test can still answer after
  // a cancel, which the contract of RouterTestFunc rules out for a real one. The cancel function
  // holds the flag and not this object, so a dialog may call it after the fake is gone.
  RouterTestFunc func() {
    return [this](const config::Router& r, std::function<void(rows::CheckOutcome)> done) {
      calls.push_back({r, std::move(done)});
      auto cancelled = calls.back().cancelled;
      return [cancelled] { *cancelled = true; };
    };
  }
};

class RouterDialogTest : public testing::RouterDialogFixture {
 protected:
  // Replaces the dialog of an earlier call, whose destructor cancels its test. Without `self`
  // every router of list_ counts as another one. An empty `test` is replaced by the fake, so the
  // test button is shown.
  RouterDialog* open(Mode mode, config::Router initial = {}, std::optional<size_t> self = {},
                     RouterTestFunc test = {}) {
    if (!test) test = fake_.func();
    dialog_ = std::make_unique<RouterDialog>(mode, std::move(initial), list_, self, test);
    QObject::connect(dialog_.get(), &RouterDialog::saveRequested,
                     [this](const config::Router& r) { saved_.push_back(r); });
    dialog_->show();
    return dialog_.get();
  }

  QLineEdit* entry(const char* name) { return find<QLineEdit>(name); }
  QPushButton* saveButton() {
    for (auto* b : dialog_->findChildren<QPushButton*>()) {
      if (b->text() == "Save") return b;
    }
    ADD_FAILURE() << "no Save button";
    return nullptr;
  }

  // Index 0 is Home and index 1 is Lab; tests pass these as `self`. Neither names a port, so both
  // stand for the default one.
  std::vector<config::Router> list_ = {R("Home", "10.0.0.1"), R("Lab", "10.0.0.2")};
  FakeTest fake_;
  std::vector<config::Router> saved_;
};

TEST_F(RouterDialogTest, ProblemsShowUnderTheirFieldsAsTyped) {
  struct Case {
    const char* name;
    const char* address;
    const char* port;
    QString nameProblem, addressProblem, portProblem;
    bool saveEnabled;
  };
  const QString taken =
      "Router \"Home\" has the same name and address; give this one another name.";
  const QString range = "The port must be 0 (the default) to 65535.";
  const Case cases[] = {
      {"Office", "10.0.0.3", "", "", "", "", true},
      {"", "router.lan", "", "", "", "", true},
      {"Home", "10.0.0.1", "", taken, "", "", false},
      {" Home ", "10.0.0.1:8728", "", taken, "", "", false},
      {"Home", "10.0.0.1", "8729", "", "", "", true},
      {"x", "10.0.0 .1", "", "", "The address cannot contain spaces.", "", false},
      {"x", "10.0.0.1:", "", "", "The port after the address must be a number.", "", false},
      {"x", "10.0.0.1", "abc", "", "", "The port must be a number.", false},
      {"x", "10.0.0.1", "80 80", "", "", "The port must be a number.", false},
      {"x", "10.0.0.1", "70000", "", "", range, false},
      {"x", "10.0.0.1", "-1", "", "", range, false},
      {"x", "10.0.0.1", "99999999999999999999", "", "", range, false},
      {"x", "10.0.0.1", " 8000 ", "", "", "", true},
      // Not yet typed: nothing to complain of, but nothing to save either.
      {"x", "", "", "", "", "", false},
  };
  // A new dialog for each case, since one that has had its address typed no longer keeps an empty
  // address quiet.
  for (const Case& c : cases) {
    open(Mode::kAdd);
    // Keys are sent one by one, as a user would type, so a field that refused characters would
    // fail the text check below. An empty string types nothing and leaves the address untouched.
    QTest::keyClicks(entry("routerName"), c.name);
    QTest::keyClicks(entry("routerAddress"), c.address);
    QTest::keyClicks(entry("routerPort"), c.port);
    SCOPED_TRACE(std::string(c.name) + " | " + c.address + " | " + c.port);
    EXPECT_EQ(entry("routerPort")->text(), c.port) << "typing is never blocked";
    EXPECT_EQ(dialog_->problem(Field::kName), c.nameProblem);
    EXPECT_EQ(dialog_->problem(Field::kAddress), c.addressProblem);
    EXPECT_EQ(dialog_->problem(Field::kPort), c.portProblem);
    EXPECT_EQ(find<QLabel>("portProblem")->isVisible(), !c.portProblem.isEmpty());
    EXPECT_EQ(saveButton()->isEnabled(), c.saveEnabled);
  }

  // An address typed and erased is named; so is an untouched one on Enter.
  open(Mode::kAdd);
  // The letter marks the address as edited; once it is erased, the empty address is a named
  // problem.
  QTest::keyClicks(entry("routerAddress"), "a");
  QTest::keyClick(entry("routerAddress"), Qt::Key_Backspace);
  EXPECT_EQ(dialog_->problem(Field::kAddress), "The address is empty.");
  open(Mode::kAdd);
  QTest::keyClick(entry("routerName"), Qt::Key_Return);
  EXPECT_EQ(dialog_->problem(Field::kAddress), "The address is empty.");
  EXPECT_TRUE(saved_.empty());
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(RouterDialogTest, AnEditedRouterDoesNotCollideWithItself) {
  open(Mode::kEdit, list_[0], 0);
  EXPECT_EQ(dialog_->windowTitle(), "Edit router");
  EXPECT_TRUE(dialog_->problem(Field::kName).isEmpty());
  EXPECT_TRUE(saveButton()->isEnabled());
  // Renamed to another router's key, it does.
  type("routerName", "Lab");
  type("routerAddress", "10.0.0.2");
  EXPECT_EQ(dialog_->problem(Field::kName),
            "Router \"Lab\" has the same name and address; give this one another name.");
  EXPECT_FALSE(saveButton()->isEnabled());

  // A reload that moves it to index 1 re-checks against the new list.
  open(Mode::kEdit, list_[0], 0);
  // The index is still 0, which is now Lab, so Home at index 1 counts as another router and
  // collides; passing 1 in the next call clears it.
  dialog_->SetRouters({R("Lab", "10.0.0.2"), R("Home", "10.0.0.1")}, 0);
  EXPECT_EQ(dialog_->problem(Field::kName),
            "Router \"Home\" has the same name and address; give this one another name.");
  dialog_->SetRouters({R("Lab", "10.0.0.2"), R("Home", "10.0.0.1")}, 1);
  EXPECT_TRUE(dialog_->problem(Field::kName).isEmpty());
}

TEST_F(RouterDialogTest, TheParentIsChosenAmongTheOtherRoutersOrTyped) {
  // Set before open(), which copies the list. Lab now sits under Home, which the loop check at the
  // end also uses.
  list_[1].Parent = "Home";
  open(Mode::kEdit, list_[1], 1);
  auto* parent = find<QComboBox>("routerParent");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->accessibleName(), "Parent");
  EXPECT_EQ(parent->currentText(), "Home");
  // Itself is never offered; none is the empty first choice.
  ASSERT_EQ(parent->count(), 2);
  EXPECT_EQ(parent->itemText(0), "");
  EXPECT_EQ(parent->itemText(1), "Home");
  parent->setCurrentIndex(0);
  EXPECT_TRUE(saveButton()->isEnabled());
  QTest::keyClicks(parent->lineEdit(), "Nowhere");
  EXPECT_EQ(dialog_->problem(Field::kParent), "No other router is named \"Nowhere\".");
  EXPECT_FALSE(saveButton()->isEnabled());
  parent->lineEdit()->clear();
  // Spaces around the name do not count: the problem is gone and the saved parent is "Home".
  QTest::keyClicks(parent->lineEdit(), " Home ");
  EXPECT_TRUE(dialog_->problem(Field::kParent).isEmpty());
  ASSERT_TRUE(saveButton()->isEnabled());
  QTest::mouseClick(saveButton(), Qt::LeftButton);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Parent, "Home");

  // Lab is Home's child: Home cannot take Lab as its parent.
  open(Mode::kEdit, list_[0], 0);
  find<QComboBox>("routerParent")->setCurrentText("Lab");
  EXPECT_EQ(dialog_->problem(Field::kParent),
            "This parent would make a loop: \"Lab\" leads back to this router.");
  EXPECT_FALSE(saveButton()->isEnabled());
}

TEST_F(RouterDialogTest, TlsChangesTheDefaultPortAndAllowsSkippingVerification) {
  open(Mode::kAdd);
  auto* tls = find<QCheckBox>("routerUseTLS");
  auto* skip = find<QCheckBox>("routerSkipVerify");
  auto* warning = find<QLabel>("skipVerifyWarning");
  EXPECT_EQ(entry("routerPort")->placeholderText(), "default (8728)");
  EXPECT_FALSE(skip->isEnabled());
  tls->click();
  EXPECT_EQ(entry("routerPort")->placeholderText(), "default (8729)");
  EXPECT_TRUE(skip->isEnabled());
  // The box can be used now but is not checked, so there is nothing to warn of yet.
  EXPECT_FALSE(warning->isVisible());
  skip->click();
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(warning->text(),
            "The router's certificate is not checked: anyone between you and the router could "
            "pose as it.");
  QTest::keyClicks(entry("routerAddress"), "10.0.0.9");
  EXPECT_TRUE(dialog_->router().InsecureSkipVerify);
  // The skip box is still checked at this point; only TLS goes off, and router() must then not
  // report the skip.
  tls->click();
  EXPECT_FALSE(skip->isEnabled());
  EXPECT_FALSE(warning->isVisible());
  EXPECT_FALSE(dialog_->router().InsecureSkipVerify) << "no TLS, nothing to verify";

  // TLS makes 8729 the port of the key: "Home" on TLS is another router.
  open(Mode::kAdd);
  type("routerName", "Home");
  type("routerAddress", "10.0.0.1");
  EXPECT_FALSE(saveButton()->isEnabled());
  find<QCheckBox>("routerUseTLS")->click();
  EXPECT_TRUE(saveButton()->isEnabled());
}

TEST_F(RouterDialogTest, ThePortInTheAddressWinsAndSaysSo) {
  open(Mode::kAdd);
  auto* hint = find<QLabel>("portHint");
  // A port in the address alone ignores nothing, so the hint waits until the Port field has one
  // too.
  type("routerAddress", "10.0.0.1:9000");
  EXPECT_FALSE(hint->isVisible());
  type("routerPort", "8000");
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "The port in the address is used; the Port field is ignored.");
  EXPECT_TRUE(saveButton()->isEnabled()) << "a hint, not a problem";
  // The colons belong to the IPv6 address and give no port, so the 8000 in the Port field counts
  // and the hint goes.
  type("routerAddress", "fe80::1");
  EXPECT_FALSE(hint->isVisible());
}

TEST_F(RouterDialogTest, ThePasswordCanBeShown) {
  open(Mode::kAdd);
  auto* show = find<QToolButton>("routerShowPassword");
  EXPECT_EQ(show->toolTip(), "Show password");
  EXPECT_EQ(show->accessibleName(), "Show password");
  EXPECT_EQ(entry("routerPassword")->echoMode(), QLineEdit::Password);
  show->click();
  EXPECT_EQ(entry("routerPassword")->echoMode(), QLineEdit::Normal);
  show->click();
  EXPECT_EQ(entry("routerPassword")->echoMode(), QLineEdit::Password);
  for (const char* name :
       {"routerName", "routerAddress", "routerPort", "routerUsername", "routerPassword"}) {
    EXPECT_FALSE(entry(name)->accessibleName().isEmpty()) << name;
  }
  EXPECT_EQ(entry("routerUsername")->accessibleName(), "User name");
}

// Spaces go from name, address and user name but stay in the password, where they may be part of
// it.
TEST_F(RouterDialogTest, SaveAnnouncesTheTrimmedRouterAndStaysOpen) {
  open(Mode::kAdd);
  QTest::keyClicks(entry("routerName"), "  Office ");
  QTest::keyClicks(entry("routerAddress"), " 10.0.0.3 ");
  QTest::keyClicks(entry("routerPort"), "8000");
  QTest::keyClicks(entry("routerUsername"), " admin ");
  QTest::keyClicks(entry("routerPassword"), " pw ");
  saveButton()->click();
  const config::Router want{.Name = "Office",
                            .Address = "10.0.0.3",
                            .Port = 8000,
                            .Username = "admin",
                            .Password = " pw "};
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0], want);
  EXPECT_TRUE(dialog_->isVisible());
  // accept() would make the result 1; 0 shows that Save left closing to the owner.
  EXPECT_EQ(dialog_->result(), 0);
  // Enter in a field saves too.
  QTest::keyClick(entry("routerUsername"), Qt::Key_Return);
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1], want);
}

TEST_F(RouterDialogTest, ASaveProblemIsShownWithAReloadWhenOffered) {
  open(Mode::kEdit, list_[1], 1);
  int reloads = 0;
  QObject::connect(dialog_.get(), &RouterDialog::reloadRequested, [&] { ++reloads; });
  auto* text = find<QLabel>("routerSaveProblem");
  auto* reload = find<QPushButton>("routerReload");
  EXPECT_FALSE(text->isVisible());
  dialog_->ShowSaveProblem("The disk is full.", false);
  EXPECT_EQ(text->text(), "The disk is full.");
  EXPECT_TRUE(text->isVisible());
  EXPECT_FALSE(reload->isVisible());
  dialog_->ShowSaveProblem("routers.json changed on disk.", true);
  ASSERT_TRUE(reload->isVisible());
  reload->click();
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(dialog_->isVisible());
  // The owner reloads: the problem goes, the fields are checked again.
  dialog_->SetRouters({R("Lab", "10.0.0.2")}, 0);
  // SetRouters takes down both the message and the button; Lab is now at index 0 of the shorter
  // list.
  EXPECT_FALSE(text->isVisible());
  EXPECT_FALSE(reload->isVisible());
}

TEST_F(RouterDialogTest, ADuplicateStartsAsACopyUnderAnotherName) {
  config::Router home = list_[0];
  home.Port = 8000;
  home.Username = "admin";
  home.Password = "pw";
  home.UseTLS = true;
  // The stored original is changed too, so the copy faces a router with the same address, port and
  // TLS setting, and the name alone keeps the two apart.
  list_[0] = home;
  // No `self` is passed: the original must count as another router.
  open(Mode::kDuplicate, home);
  EXPECT_EQ(dialog_->windowTitle(), "Duplicate router");
  EXPECT_EQ(entry("routerName")->text(), "Home (copy)");
  EXPECT_EQ(entry("routerPort")->text(), "8000");
  EXPECT_EQ(dialog_->router(), (config::Router{.Name = "Home (copy)",
                                               .Address = "10.0.0.1",
                                               .Port = 8000,
                                               .Username = "admin",
                                               .Password = "pw",
                                               .UseTLS = true}));
  EXPECT_TRUE(saveButton()->isEnabled());

  // Without a name the copy would have the original's key: the user is told.
  list_.push_back(R("", "10.0.0.7"));
  // A blank name gets no " (copy)", so name and address equal the original's, and the message uses
  // the address to say which router it means.
  open(Mode::kDuplicate, list_.back());
  EXPECT_EQ(entry("routerName")->text(), "");
  EXPECT_EQ(dialog_->problem(Field::kName),
            "Router \"10.0.0.7\" has the same name and address; give this one another name.");
}

TEST_F(RouterDialogTest, TabWalksTheFieldsInOrder) {
  open(Mode::kAdd);
  // Without an active window the application has no focus widget to read or to send Tab to.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  entry("routerName")->setFocus();
  std::vector<QString> seen;
  // The name is read before each Tab, so eight rounds give the first eight stops, up to the TLS
  // box.
  for (int i = 0; i < 8; ++i) {
    seen.push_back(QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("routerName", "routerAddress", "routerPort",
                                           "routerUsername", "routerPassword", "routerShowPassword",
                                           "routerParent", "routerUseTLS"));
}

TEST_F(RouterDialogTest, TestConnectionShowsWhatTheCheckFound) {
  struct Case {
    rows::CheckOutcome outcome;
    QString text;
  };
  // 12 ms plus 400 µs must read as 12 ms, as the fraction is dropped.
  auto online = [](std::string identity, std::string model, std::string version) {
    return rows::CheckOutcome{.Online = true,
                              .Identity = std::move(identity),
                              .Model = std::move(model),
                              .Version = std::move(version),
                              .Latency = 12ms + 400us};
  };
  const rows::CheckOutcome failed{.Error = "dial tcp 10.0.0.3:8728: no route to host",
                                  .Why = rows::Cause::kOther};
  // The online cases leave out one part after another to show that no separator is left behind:
  // without a model there is no dash, and without any part the line ends in a full stop.
  const Case cases[] = {
      {online("core", "RB5009UG+S+", "7.16.2 (stable)"),
       "Connected in 12 ms: core — RB5009UG+S+, RouterOS 7.16.2 (stable)"},
      {online("core", "", "7.16.2"), "Connected in 12 ms: core, RouterOS 7.16.2"},
      {online("", "hEX", ""), "Connected in 12 ms: hEX"},
      {online("", "", ""), "Connected in 12 ms."},
      {failed, "The check failed.\ndial tcp 10.0.0.3:8728: no route to host"},
      {{.Error = "login failed", .Why = rows::Cause::kLogin},
       "The user name or password is wrong.\nlogin failed"},
  };
  for (const Case& c : cases) {
    open(Mode::kAdd, R("Office", "10.0.0.3"));
    // open() has destroyed the former dialog; clearing the calls makes index 0 the request of this
    // case.
    fake_.calls.clear();
    testButton()->click();
    ASSERT_EQ(fake_.calls.size(), 1u);
    EXPECT_EQ(fake_.calls[0].router, R("Office", "10.0.0.3"));
    EXPECT_EQ(result()->text(), "Testing…");
    EXPECT_EQ(testButton()->text(), "Cancel test");
    // From another thread, as a real check answers.
    std::thread([&] { fake_.calls[0].done(c.outcome); }).join();
    // The other thread has only posted the outcome; the label changes once this thread handles its
    // events.
    EXPECT_EQ(waitForResult(), c.text);
    EXPECT_EQ(testButton()->text(), "Test connection");
    EXPECT_TRUE(result()->isVisible());
    EXPECT_EQ(result()->accessibleName(), "Test result");
  }
  // An edit makes the result stale.
  type("routerAddress", "10.0.0.4");
  EXPECT_TRUE(result()->text().isEmpty());
  EXPECT_FALSE(result()->isVisible());
}

TEST_F(RouterDialogTest, ATestIsCancelledByTheButtonAnEditClosingAndDestruction) {
  open(Mode::kAdd, R("Home", "10.0.0.1"));
  EXPECT_TRUE(testButton()->isEnabled()) << "a duplicate name still dials";
  // The first click starts a test and the second, on the same button, cancels it, so one call is
  // recorded.
  testButton()->click();
  testButton()->click();
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_TRUE(*fake_.calls[0].cancelled);
  EXPECT_EQ(testButton()->text(), "Test connection");
  EXPECT_TRUE(result()->text().isEmpty());

  // A result of a cancelled test queued before the cancel is dropped; the
  // newer test's result is shown.
  testButton()->click();
  type("routerPassword", "pw");
  EXPECT_TRUE(*fake_.calls[1].cancelled);
  testButton()->click();
  const rows::CheckOutcome old{.Online = true, .Identity = "stale"};
  // By now testId_ is 8 and this answer carries 5: each start raises it by two and each cancel by
  // one (2, 3, 5, 6, 8). The stale result is therefore dropped.
  fake_.calls[1].done(old);
  const rows::CheckOutcome fresh{.Online = true, .Identity = "fresh"};
  fake_.calls[2].done(fresh);
  EXPECT_EQ(waitForResult(), "Connected in 0 ms: fresh");
  // Gives an answer that is still queued the chance to arrive, so that the check below would
  // notice it.
  QApplication::processEvents();
  EXPECT_EQ(result()->text(), "Connected in 0 ms: fresh");
  EXPECT_EQ(fake_.calls[2].router.Password, "pw");

  // Closing cancels, and a late answer changes nothing.
  testButton()->click();
  // close() goes by way of reject() to done(), which cancels the test.
  dialog_->close();
  EXPECT_TRUE(*fake_.calls[3].cancelled);
  fake_.calls[3].done(old);
  QApplication::processEvents();
  EXPECT_NE(result()->text(), "Connected in 0 ms: stale");
  EXPECT_EQ(testButton()->text(), "Test connection");

  // So does destroying the dialog.
  dialog_->show();
  testButton()->click();
  // The recorded call holds the flag as well, so it can be read after the dialog is gone.
  dialog_.reset();
  EXPECT_TRUE(*fake_.calls[4].cancelled);

  // An address that cannot be dialled cannot be tested.
  open(Mode::kAdd, R("x", "10.0.0 .1"));
  // The space in the address is an address problem, and a test needs address and port without one.
  EXPECT_FALSE(testButton()->isEnabled());
}

}  // namespace
}  // namespace korbo::ui

namespace korbo::ui {
namespace {

// Adds to the fixture what the maintenance section needs: its widgets repeat their object names in
// each block, so they are looked up within one block.
class MaintenanceDialogTest : public RouterDialogTest {
 protected:
  // The windows' blocks on screen, in order (one removed is hidden at once).
  std::vector<QFrame*> blocks() {
    std::vector<QFrame*> out;
    for (QFrame* f : dialog_->findChildren<QFrame*>("maintenanceWindow")) {
      if (!f->isHidden()) out.push_back(f);
    }
    return out;
  }
  template <class W>
  W* in(QFrame* block, const QString& name) {
    W* w = block->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  static QString shown(QLabel* label) { return label->isHidden() ? QString() : label->text(); }
};

// Windows come in with the router and go out with it as entered: weekdays,
// times, one past midnight; one removed and one added in between.
TEST_F(MaintenanceDialogTest, WindowsRoundTripThroughTheDialog) {
  config::Router home = list_[0];
  // Bit 0 of Days is Monday and bit 6 Sunday; From and To are minutes since midnight. 23 * 60 + 30
  // is 1410, and a To of 30 lies before it, so that window ends on the next day.
  home.Maintenance = {{.Days = 0b1100000, .From = 60, .To = 180},  // Sat, Sun 01:00–03:00
                      {.Days = 0b0000001, .From = 23 * 60 + 30, .To = 30},  // Mon 23:30–00:30
                      {.From = 12 * 60, .To = 13 * 60}};                    // every day
  open(Mode::kEdit, home, 0);
  EXPECT_TRUE(find<QWidget>("maintenanceBody")->isVisible()) << "open when there are windows";
  EXPECT_EQ(find<QToolButton>("maintenanceToggle")->text(), "Maintenance windows (3)");
  EXPECT_EQ(dialog_->router().Maintenance, home.Maintenance);
  ASSERT_EQ(blocks().size(), 3u);
  // Box numbers follow the bits: 5 is Saturday, which the first window has, and 0 is Monday, which
  // it lacks.
  EXPECT_TRUE(in<QCheckBox>(blocks()[0], "maintenanceDay5")->isChecked());
  EXPECT_FALSE(in<QCheckBox>(blocks()[0], "maintenanceDay0")->isChecked());
  EXPECT_EQ(in<QTimeEdit>(blocks()[1], "maintenanceFrom")->text(), "23:30");
  EXPECT_EQ(shown(in<QLabel>(blocks()[1], "maintenanceHint")),
            "Runs past midnight, until 00:30 the next day.");
  EXPECT_EQ(shown(in<QLabel>(blocks()[0], "maintenanceHint")), "");

  in<QToolButton>(blocks()[0], "maintenanceRemove")->click();
  find<QPushButton>("maintenanceAdd")->click();
  ASSERT_EQ(blocks().size(), 3u);
  // One block was removed and one added, so there are three again, and the new one stands last.
  QFrame* added = blocks()[2];
  for (int d = 0; d < 7; ++d) {
    // Only box 2, Wednesday, stays checked, which gives 0b0000100.
    in<QCheckBox>(added, QStringLiteral("maintenanceDay%1").arg(d))->setChecked(d == 2);
  }
  in<QTimeEdit>(added, "maintenanceFrom")->setTime(QTime(22, 0));
  // 22:00 to 06:00 is 1320 to 360 in minutes, a window past midnight.
  in<QTimeEdit>(added, "maintenanceTo")->setTime(QTime(6, 0));
  saveButton()->click();
  ASSERT_EQ(saved_.size(), 1u);
  const std::vector<config::MaintenanceWindow> want = {
      home.Maintenance[1], home.Maintenance[2], {.Days = 0b0000100, .From = 22 * 60, .To = 6 * 60}};
  EXPECT_EQ(saved_[0].Maintenance, want);

  // No more windows than routers.json takes can be added.
  auto* add = find<QPushButton>("maintenanceAdd");
  while (add->isEnabled() && blocks().size() <= config::kMaxMaintenanceWindows) add->click();
  // The loop above also stops one window past the limit, so an Add button that stayed enabled
  // would fail this check instead of keeping the loop running for ever.
  EXPECT_EQ(blocks().size(), config::kMaxMaintenanceWindows);
  in<QToolButton>(blocks()[0], "maintenanceRemove")->click();
  EXPECT_TRUE(add->isEnabled());

  // A router without windows keeps the section folded, and saves none.
  open(Mode::kAdd);
  EXPECT_FALSE(find<QWidget>("maintenanceBody")->isVisible());
  EXPECT_EQ(find<QToolButton>("maintenanceToggle")->text(), "Maintenance windows");
  EXPECT_TRUE(dialog_->router().Maintenance.empty());
}

// A window that would never hold (From equal to To, no day) says why under
// it, and Save stays unavailable until it is mended.
TEST_F(MaintenanceDialogTest, AWindowThatCannotHoldIsRefusedInline) {
  const QString same = "From and To are the same time: a window must end at another time.";
  struct Case {
    uint8_t days;
    QTime from, to;
    QString problem;
  };
  // The mask 0b0011111 is Monday to Friday. The last case has equal times and no day, and its text
  // joins both messages, the one on times first.
  const Case cases[] = {
      {0b0011111, QTime(1, 0), QTime(3, 0), ""},
      {0b0011111, QTime(3, 0), QTime(3, 0), same},
      {0b0011111, QTime(0, 0), QTime(0, 0), same},
      {0, QTime(1, 0), QTime(3, 0), "Choose at least one day."},
      {0, QTime(8, 15), QTime(8, 15), same + " Choose at least one day."},
  };
  config::Router home = list_[0];
  home.Maintenance = {{.From = 60, .To = 180}};
  open(Mode::kEdit, home, 0);
  // The same block serves all the cases, so a message from one case must give way to that of the
  // next.
  QFrame* block = blocks().at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem.toStdString() + " " + c.from.toString().toStdString());
    // Box d takes bit d: with 0b0011111, boxes 0 to 4 are checked and 5 and 6 are not.
    for (int d = 0; d < 7; ++d) {
      in<QCheckBox>(block, QStringLiteral("maintenanceDay%1").arg(d))
          ->setChecked((c.days >> d) & 1);
    }
    in<QTimeEdit>(block, "maintenanceFrom")->setTime(c.from);
    in<QTimeEdit>(block, "maintenanceTo")->setTime(c.to);
    EXPECT_EQ(shown(in<QLabel>(block, "maintenanceProblem")), c.problem);
    EXPECT_EQ(saveButton()->isEnabled(), c.problem.isEmpty());
    // The second number counts windows and not messages, so the case with two problems still reads
    // "1 to correct".
    EXPECT_EQ(
        find<QToolButton>("maintenanceToggle")->text(),
        c.problem.isEmpty() ? "Maintenance windows (1)" : "Maintenance windows (1, 1 to correct)");
  }
  // Enter does not save it either.
  in<QTimeEdit>(block, "maintenanceTo")->setTime(QTime(8, 15));
  // The last case left no day chosen and both times at 08:15, so Save is disabled and Enter
  // announces nothing.
  QTest::keyClick(entry("routerName"), Qt::Key_Return);
  EXPECT_TRUE(saved_.empty());
}

// Every control of the section is reached and worked from the keyboard, in
// order after the TLS boxes; the icon-only Remove button is named.
TEST_F(MaintenanceDialogTest, TheSectionIsWorkedFromTheKeyboard) {
  open(Mode::kEdit, list_[0], 0);
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
  auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
  auto focused = [] { return QApplication::focusWidget()->objectName(); };
  find<QCheckBox>("routerUseTLS")->setChecked(true);  // the box before is then enabled
  find<QCheckBox>("routerSkipVerify")->setFocus();
  tab();
  ASSERT_EQ(focused(), "maintenanceToggle");
  EXPECT_EQ(QApplication::focusWidget()->accessibleDescription(), "Collapsed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(find<QWidget>("maintenanceBody")->isVisible());
  EXPECT_EQ(QApplication::focusWidget()->accessibleDescription(), "Expanded");
  tab();
  ASSERT_EQ(focused(), "maintenanceAdd");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(blocks().size(), 1u);
  EXPECT_EQ(focused(), "maintenanceDay0") << "the new window's first control";

  // Monday off, From an hour later, then on to Remove. Tab walks the hour
  // and minute of each time as Qt's time fields do.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  // Eleven Tabs: rounds 0 to 5 reach the other six days, 6 and 7 the hour and minute of From, 8
  // and 9 those of To, and 10 Remove. Up is pressed in round 6, while From's hour has the focus.
  std::vector<QString> seen;
  for (int i = 0; i < 11; ++i) {
    tab();
    seen.push_back(focused());
    if (i == 6) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // From's hour
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("maintenanceDay1", "maintenanceDay2", "maintenanceDay3",
                                           "maintenanceDay4", "maintenanceDay5", "maintenanceDay6",
                                           "maintenanceFrom", "maintenanceFrom", "maintenanceTo",
                                           "maintenanceTo", "maintenanceRemove"));
  auto* remove = qobject_cast<QToolButton*>(QApplication::focusWidget());
  EXPECT_EQ(remove->toolTip(), "Remove this window");
  EXPECT_EQ(remove->accessibleName(), "Remove window 1");
  // The new window began as every day from 01:00 to 03:00: without Monday the days are 0b1111110,
  // and one hour up takes From from 60 to 120.
  EXPECT_EQ(dialog_->maintenance()->Windows(),
            (std::vector<config::MaintenanceWindow>{{.Days = 0b1111110, .From = 120, .To = 180}}));
  tab();
  EXPECT_EQ(focused(), "maintenanceAdd");
  // From Add, Tab leaves the section for the test button, the end that the dialog gave
  // ChainTabOrder.
  tab();
  EXPECT_EQ(focused(), "routerTest");

  remove->setFocus();
  QTest::keyClick(remove, Qt::Key_Space);
  EXPECT_TRUE(blocks().empty());
  EXPECT_EQ(focused(), "maintenanceAdd") << "focus is never lost with the window";
}

}  // namespace
}  // namespace korbo::ui
