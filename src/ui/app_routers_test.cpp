// Adding, editing, duplicating and deleting routers from the window, through
// the real widgets, down to the exact contents of routers.json.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "tests/support/dialog_recorder.h"
#include "tests/support/fake_status_provider.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_dialog.h"
#include "ui/router_list_editor.h"

namespace korbo::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using korbo::testing::ReadFile;
using korbo::testing::WriteFile;

// Found beside this source file through `__FILE__`, so the source tree must be in place where the
// tests run.
fs::path testdata(const char* name) { return fs::path(__FILE__).parent_path() / "testdata" / name; }

// Keeps the order of the routers, so row 1 in the table is the second router in the file. The
// tests select by that number.
std::vector<rows::Row> rowsOf(const std::vector<config::Router>& routers) {
  std::vector<rows::Row> out;
  for (const auto& r : routers) {
    out.push_back({.Name = r.DisplayName(), .Address = r.Endpoint(), .Status = "Online",
                   .Key = r.Key()});
  }
  return out;
}

// Works on a private copy of routers.json in a temporary directory. SetUp shows the window and
// connects the editor to the real load and replace functions, so a save in a dialog ends in that
// file.
class AppRoutersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "routers.json";
    WriteFile(path_, ReadFile(testdata("routers-before.json")));
    auto cfg = config::LoadFrom(dir_.str());
    ASSERT_FALSE(cfg.err) << cfg.err.Text();
    cfg_ = cfg.value;
    provider_.SetRows(rowsOf(cfg_.Routers));
    // The three paths are empty and so come from the loaded configuration's directory. Log lines
    // are kept to be searched for passwords.
    auto a = App::New(
        qApp, &cfg_, &provider_, "", "", "", [](const config::Settings&) { return base::Error{}; },
        [](const std::string&) { return base::Error{}; },
        [this](std::string_view line) { log_.emplace_back(line); });
    ASSERT_FALSE(a.err);
    app_ = std::move(a.value);
    app_->Routers()->SetEditing(
        [this](const std::vector<config::Router>& base, const std::vector<config::Router>& next) {
          // Gets the list the edit started from as well as the new one. The tests with a file
          // changed in between depend on this call failing rather than writing.
          base::Error err = config::ReplaceRouters(path_.string(), base, next);
          // The new rows are published only after the file was written, so a failed save leaves
          // the table as it was.
          if (!err) provider_.Publish(rowsOf(next));
          return err;
        },
        [this]() -> base::Result<std::vector<config::Router>> {
          auto cfg = config::LoadFrom(dir_.str());
          if (cfg.err) return cfg.err;
          // Reading again also brings the table up to date with what is now on disk.
          provider_.Publish(rowsOf(cfg.value.Routers));
          return cfg.value.Routers;
        },
        [](const config::Router&, std::function<void(rows::CheckOutcome)>) {
          // The connection test never reports an outcome here; cancelling it has nothing to do.
          return base::CancelFunc([] {});
        });
    // The main window does not exist before Show, so `window_` can only be fetched afterwards.
    app_->Show();
    window_ = qobject_cast<MainWindow*>(app_->MainWindow());
  }

  // Selects whole rows, adding each to the ones before. The table gets the focus because the tests
  // then send it keys such as F2 and Delete.
  void select(std::initializer_list<int> rows) {
    QTableView* t = window_->table();
    t->setFocus();
    t->clearSelection();
    for (int r : rows) {
      t->selectionModel()->select(t->model()->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
      // Moves the current row without touching the selection; a plain setCurrentIndex could
      // replace it. The last row listed ends up current.
      t->selectionModel()->setCurrentIndex(t->model()->index(r, 0), QItemSelectionModel::NoUpdate);
    }
  }

  // Waits for up to five seconds for a dialog to open. Gives null when none came or when it is
  // another kind of dialog, so callers check the result.
  RouterDialog* dialog() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return app_->Routers()->Dialog() != nullptr; }, 5000));
    return qobject_cast<RouterDialog*>(app_->Routers()->Dialog());
  }

  // An ASSERT in a helper leaves only the helper, not the test, so a missing field is reported by
  // name and the test goes on.
  void type(QWidget* root, const char* field, const QString& text) {
    auto* e = root->findChild<QLineEdit*>(field);
    ASSERT_NE(e, nullptr) << field;
    e->setFocus();
    // With everything selected, the insert replaces the old text instead of adding to it.
    e->selectAll();
    // As typed (QTest types ASCII only): insert goes through the editing path.
    e->insert(text);
  }
  void check(QWidget* root, const char* box, bool on) {
    auto* c = root->findChild<QCheckBox*>(box);
    ASSERT_NE(c, nullptr) << box;
    // A click toggles the box, so it is made only when the state differs from the one wanted.
    if (c->isChecked() != on) c->click();
  }
  void save(RouterDialog* d) {
    QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    // Clicking a disabled button does nothing, so this is checked first; otherwise the failure
    // would only show later as a dialog that does not close.
    ASSERT_TRUE(ok->isEnabled());
    ok->click();
  }
  // Returns the outcome instead of asserting, so that the calling test can stop on it.
  bool closed() {
    return QTest::qWaitFor([&] { return app_->Routers()->Dialog() == nullptr; }, 5000);
  }
  void expectNoPasswordLogged() {
    for (const auto& line : log_) {
      // Parts of passwords used in these tests. The match is case-sensitive, so the router name
      // "Lab" does not count as the password "lab".
      for (const char* pw : {"secret", "old-pass", "new-pass", "lab", "p\"w"}) {
        EXPECT_THAT(line, Not(HasSubstr(pw))) << line;
      }
    }
  }

  korbo::testing::TempDir dir_;
  fs::path path_;
  config::Config cfg_;
  testing::FakeStatusProvider provider_;
  std::vector<std::string> log_;
  DialogRecorder dialogs_;
  // Declared after the configuration, provider, log and dialogs, so it is destroyed before them;
  // it holds pointers and functions that reach them.
  std::unique_ptr<App> app_;
  MainWindow* window_ = nullptr;
};

TEST_F(AppRoutersTest, AddPutsTheNewRouterAfterTheSelectedOne) {
  // With the second of three routers selected, the new one belongs third, not at the end.
  select({1});
  window_->findChild<QToolButton*>("addRouterButton")->click();
  RouterDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Add router");
  // Written as typed: no \u0026 or \u003c escapes in the file.
  type(d, "routerName", "R&D <main> — Zürich 東京");
  type(d, "routerAddress", " zrh.example.net ");
  type(d, "routerPort", "8750");
  type(d, "routerUsername", "monitor");
  // The password is p"w\d: both the quote and the backslash have to be escaped in JSON.
  type(d, "routerPassword", "p\"w\\d");
  save(d);
  ASSERT_TRUE(closed());
  // Compares the whole text, so the order, the layout and the escaping of the file are covered
  // along with the values.
  EXPECT_EQ(ReadFile(path_), ReadFile(testdata("routers-added.json")));
  expectNoPasswordLogged();
}

TEST_F(AppRoutersTest, EditChangesOnlyThatRouterInPlace) {
  select({1});
  // The key goes to the table, with the second router as the current row.
  QTest::keyClick(window_->table(), Qt::Key_F2);
  RouterDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Edit router");
  type(d, "routerPassword", "new-pass");
  check(d, "routerUseTLS", true);
  check(d, "routerSkipVerify", true);
  save(d);
  ASSERT_TRUE(closed());
  EXPECT_EQ(ReadFile(path_), ReadFile(testdata("routers-edited.json")));
  expectNoPasswordLogged();
}

TEST_F(AppRoutersTest, DuplicateStartsFromACopyAndGoesAfterIt) {
  // Builds the row menu without popping it up, so the action can be triggered directly. The menu
  // is deleted at the end of the test, before the window that is its parent.
  std::unique_ptr<QMenu> menu(window_->RowMenu(0, window_));
  menu->findChild<QAction*>("duplicateRouterAction")->trigger();
  RouterDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLineEdit*>("routerName")->text(), "Head office (copy)");
  // Only the address is typed; the remaining values are those the dialog took over from the first
  // router.
  type(d, "routerAddress", "192.168.88.2");
  save(d);
  ASSERT_TRUE(closed());
  EXPECT_EQ(ReadFile(path_), ReadFile(testdata("routers-duplicated.json")));
}

TEST_F(AppRoutersTest, DeleteAsksNamingTheRoutersFirst) {
  const std::string before = ReadFile(path_);
  select({1, 2});
  // Decides how the question is answered, so it has to be set before the key is pressed.
  dialogs_.answer = QMessageBox::No;
  QTest::keyClick(window_->table(), Qt::Key_Delete);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Delete 2 routers from routers.json: “Warehouse”, “Lab”?");
  EXPECT_EQ(ReadFile(path_), before);

  dialogs_.answer = QMessageBox::Yes;
  // Selected afresh, so the second attempt does not depend on what the refused one left selected.
  select({1, 2});
  QTest::keyClick(window_->table(), Qt::Key_Delete);
  // Read without waiting: the file has to be written by the time the key press has been handled.
  EXPECT_EQ(ReadFile(path_), ReadFile(testdata("routers-deleted.json")));
}

TEST_F(AppRoutersTest, AHandEditInBetweenIsNeverOverwritten) {
  // Changed on disk after the window loaded it: saving offers to reload first.
  const std::string handEdited =
      R"([{"name":"Head office","address":"192.168.88.1","username":"admin","password":"secret"}])";
  // The window still holds three routers while the file now has one.
  WriteFile(path_, handEdited);
  window_->findChild<QToolButton*>("addRouterButton")->click();
  RouterDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  type(d, "routerName", "Spare");
  type(d, "routerAddress", "10.9.9.9");
  save(d);
  // The first save is refused: the file keeps the hand edit and the dialog stays open for the
  // reload.
  EXPECT_EQ(ReadFile(path_), handEdited);
  auto* reload = d->findChild<QPushButton*>("routerReload");
  ASSERT_NE(reload, nullptr);
  ASSERT_TRUE(reload->isVisible());
  reload->click();
  // After the reload the same entries are saved on top of the list from disk, without being typed
  // again.
  save(d);
  ASSERT_TRUE(closed());
  auto now = config::LoadFrom(dir_.str());
  ASSERT_FALSE(now.err);
  // The one router from the hand edit plus the new one. Saving the window's old list would have
  // given four.
  ASSERT_EQ(now.value.Routers.size(), 2u);
  EXPECT_EQ(now.value.Routers[0].Address, "192.168.88.1");
  EXPECT_EQ(now.value.Routers[1].Name, "Spare");
}

TEST_F(AppRoutersTest, AFileThatDoesNotLoadIsNeverOverwritten) {
  // Cut off after the address key, so it is not valid JSON and cannot be loaded.
  const std::string broken = "[{\"name\": \"Head office\", \"address\": ";
  WriteFile(path_, broken);
  window_->findChild<QToolButton*>("addRouterButton")->click();
  RouterDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  type(d, "routerAddress", "10.9.9.9");
  save(d);
  EXPECT_EQ(ReadFile(path_), broken);
  EXPECT_NE(app_->Routers()->Dialog(), nullptr) << "the dialog stays open with what was entered";
  bool said = false;
  // The message is looked for in all labels of the dialog, so the test does not depend on which
  // one shows it.
  for (QLabel* l : d->findChildren<QLabel*>()) {
    said = said || l->text().contains("does not load, so Korbo will not overwrite it");
  }
  EXPECT_TRUE(said);
  // The refused save left the dialog open, so the test closes it.
  d->reject();
}

TEST_F(AppRoutersTest, SeveralPastedRoutersAreAddedInOneSave) {
  auto* add = window_->findChild<QToolButton*>("addRouterButton");
  add->menu()->findChild<QAction*>("addSeveralAction")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->Routers()->Dialog() != nullptr; }, 5000));
  QDialog* d = app_->Routers()->Dialog();
  auto* text = d->findChild<QPlainTextEdit*>("importText");
  ASSERT_NE(text, nullptr);
  // One line with an address alone and one with a name, an address and a port.
  text->setPlainText("10.30.0.1\nBranch B,10.30.0.2:8750\n");
  type(d, "importUsername", "monitor");
  type(d, "importPassword", "shared-secret");
  auto* button = d->findChild<QPushButton*>("importAdd");
  // The button is not necessarily enabled as soon as the text is set, so the event loop runs until
  // it is.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 5000));
  button->click();
  ASSERT_TRUE(closed());
  auto now = config::LoadFrom(dir_.str());
  ASSERT_FALSE(now.err);
  // Three routers were there before and two were pasted, so the new ones are at 3 and 4.
  ASSERT_EQ(now.value.Routers.size(), 5u);
  EXPECT_EQ(now.value.Routers[3].Address, "10.30.0.1");
  EXPECT_EQ(now.value.Routers[4].Name, "Branch B");
  // The pasted port stays part of the address.
  EXPECT_EQ(now.value.Routers[4].Address, "10.30.0.2:8750");
  EXPECT_EQ(now.value.Routers[4].Username, "monitor");
  EXPECT_EQ(now.value.Routers[4].Password, "shared-secret");
  // Searching backwards from position 0 finds a match only at the very start, so this says "starts
  // with". Only the first 200 characters are compared, because the end of the list changes when
  // routers are added.
  EXPECT_EQ(ReadFile(path_).rfind(ReadFile(testdata("routers-before.json")).substr(0, 200), 0), 0u)
      << "the routers before stay first, as they were";
}

TEST_F(AppRoutersTest, SeveralPastedWithOneBadLineAddsTheOthersAndSaysWhatWasLeftOut) {
  auto* add = window_->findChild<QToolButton*>("addRouterButton");
  add->menu()->findChild<QAction*>("addSeveralAction")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->Routers()->Dialog() != nullptr; }, 5000));
  QDialog* d = app_->Routers()->Dialog();
  d->findChild<QPlainTextEdit*>("importText")
      ->setPlainText(
          "10.30.0.1\n10.30.0.2\n10.30.0.3:x\n10.30.0.4\nBranch 5,10.30.0.5\n"
          "10.30.0.6\n10.30.0.7\n");
  auto* button = d->findChild<QPushButton*>("importAdd");
  // Seven lines are pasted and the third has a port that is no number, which leaves six.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->text() == "Add 6 routers"; }, 5000));
  EXPECT_EQ(d->findChild<QLabel*>("importSummary")->text(), "6 routers to add, 1 line left out");
  ASSERT_TRUE(button->isEnabled());
  button->click();
  ASSERT_TRUE(closed());

  auto now = config::LoadFrom(dir_.str());
  ASSERT_FALSE(now.err);
  std::vector<std::string> addresses;
  for (const config::Router& r : now.value.Routers) addresses.push_back(r.Address);
  EXPECT_THAT(addresses, ::testing::ElementsAre("192.168.88.1", "10.20.0.1", "[fd00::1]:8728",
                                                "10.30.0.1", "10.30.0.2", "10.30.0.4", "10.30.0.5",
                                                "10.30.0.6", "10.30.0.7"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  // The report belongs to the main window, since the dialog the lines were pasted into has closed.
  EXPECT_EQ(dialogs_.shown[0].parent, window_);
  EXPECT_EQ(dialogs_.shown[0].title, "Routers added");
  EXPECT_EQ(dialogs_.shown[0].icon, QMessageBox::Information);
  // Lines are counted from 1 in the pasted text, and the line itself is quoted so that it can be
  // found and corrected.
  EXPECT_EQ(dialogs_.shown[0].text,
            "Added 6 routers to routers.json. Left out 1 line:\n"
            "Line 3 (10.30.0.3:x): The port after the address must be a number.");
  EXPECT_THAT(log_, ::testing::Contains("ui: 6 routers added, 1 line left out"));
}

}  // namespace
}  // namespace korbo::ui
