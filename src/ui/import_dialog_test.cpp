#include "ui/import_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace korbo::ui {
namespace {

class ImportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<ImportDialog>(
        std::vector<config::Router>{{.Name = "Home", .Address = "10.0.0.1"}});
    // One entry per emission, so a test can tell no Add from one Add and read the routers each
    // carried.
    QObject::connect(dialog_.get(), &ImportDialog::addRequested,
                     [this](const std::vector<config::Router>& r) { added_.push_back(r); });
    // isVisible() on a child is true only when its window is shown too; the checks on the warning
    // and the save problem depend on this.
    dialog_->show();
  }

  template <class W>
  W* find(const char* name) {
    W* w = dialog_->findChild<W*>(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPlainTextEdit* text() { return find<QPlainTextEdit>("importText"); }
  QPushButton* add() { return find<QPushButton>("importAdd"); }
  QString summary() { return find<QLabel>("importSummary")->text(); }

  // Types `lines` at the end of the text and waits for the preview to catch up.
  void typeLines(const QString& lines) {
    // Text from an earlier call stays. A second call starts a new line only if the first one ended
    // in a line break.
    text()->moveCursor(QTextCursor::End);
    const QStringList parts = lines.split('\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
      // Return goes between the parts, so "a\nb" presses it once. A trailing "\n" leaves an empty
      // last part, and the cursor then waits on a fresh line.
      if (i > 0) QTest::keyClick(text(), Qt::Key_Return);
      QTest::keyClicks(text(), parts[i]);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog_->lines().size() == static_cast<size_t>(rowsIn(text())); }, 5000));
  }
  static int rowsIn(QPlainTextEdit* e) {
    int n = 0;
    for (const QString& l : e->toPlainText().split('\n')) {
      const QString t = l.trimmed();
      n += !t.isEmpty() && !t.startsWith('#');
    }
    return n;
  }
  // The preview, row by row: "line|name|address|problem".
  std::vector<QString> preview() {
    auto* table = find<QTableWidget>("importPreview");
    std::vector<QString> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
      QStringList cells;
      // The dialog must put an item in every cell, the empty ones included. A line without a
      // problem therefore ends in a bare bar.
      for (int c = 0; c < table->columnCount(); ++c) cells << table->item(r, c)->text();
      rows.push_back(cells.join('|'));
    }
    return rows;
  }

  std::unique_ptr<ImportDialog> dialog_;
  std::vector<std::vector<config::Router>> added_;
};

TEST_F(ImportDialogTest, ThePreviewFollowsTheTyping) {
  EXPECT_EQ(summary(), "0 routers to add, 0 lines left out");
  EXPECT_FALSE(add()->isEnabled());
  EXPECT_EQ(text()->accessibleName(), "Routers, one per line");
  EXPECT_TRUE(text()->placeholderText().contains("192.168.88.1\n"));
  EXPECT_TRUE(text()->placeholderText().contains(",branch.example.net"));

  typeLines("# the branches\nBranch,10.0.0.2\n");
  EXPECT_THAT(preview(), ::testing::ElementsAre("2|Branch|10.0.0.2|"));
  EXPECT_EQ(summary(), "1 router to add, 0 lines left out");
  EXPECT_EQ(add()->text(), "Add 1 router");
  EXPECT_TRUE(add()->isEnabled());

  typeLines("Home,10.0.0.1\n10.0.0.3:x");
  EXPECT_THAT(preview(),
              ::testing::ElementsAre(
                  "2|Branch|10.0.0.2|",
                  "3|Home|10.0.0.1|Router \"Home\" has the same name and address; give this one "
                  "another name.",
                  "4||10.0.0.3:x|The port after the address must be a number."));
  // The lines with a problem are left out; they do not hold back the others.
  EXPECT_EQ(summary(), "1 router to add, 2 lines left out");
  EXPECT_EQ(add()->text(), "Add 1 router");
  EXPECT_TRUE(add()->isEnabled());

  // With TLS, Home on the default port is another router.
  find<QCheckBox>("importUseTLS")->click();
  // There is no wait after the click: a change of TLS has to be read at once, unlike typing, which
  // is debounced.
  EXPECT_EQ(summary(), "2 routers to add, 1 line left out");
  EXPECT_EQ(add()->text(), "Add 2 routers");
}

TEST_F(ImportDialogTest, AddCarriesTheRoutersWithTheSharedCredentials) {
  // The quotes keep the comma inside the name. The second line has only an address, so its router
  // is expected without a name.
  typeLines("\"Smith, HQ\",10.0.0.5\n10.0.0.6:8000");
  // The spaces around the name must be gone in the router that Add announces.
  QTest::keyClicks(find<QLineEdit>("importUsername"), " monitor ");
  QTest::keyClicks(find<QLineEdit>("importPassword"), "s3cret");
  EXPECT_EQ(find<QLineEdit>("importPassword")->echoMode(), QLineEdit::Password);
  auto* show = find<QToolButton>("importShowPassword");
  EXPECT_EQ(show->accessibleName(), "Show password");
  show->click();
  EXPECT_EQ(find<QLineEdit>("importPassword")->echoMode(), QLineEdit::Normal);
  auto* skip = find<QCheckBox>("importSkipVerify");
  // The box is enabled only with TLS on, and click() does nothing on a disabled button, so TLS has
  // to be clicked first.
  EXPECT_FALSE(skip->isEnabled());
  find<QCheckBox>("importUseTLS")->click();
  skip->click();
  EXPECT_TRUE(find<QLabel>("skipVerifyWarning")->isVisible());

  ASSERT_TRUE(add()->isEnabled());
  EXPECT_EQ(add()->text(), "Add 2 routers");
  add()->click();
  const config::Router shared{
      .Username = "monitor", .Password = "s3cret", .UseTLS = true, .InsecureSkipVerify = true};
  config::Router smith = shared, other = shared;
  smith.Name = "Smith, HQ";
  smith.Address = "10.0.0.5";
  other.Address = "10.0.0.6:8000";
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_THAT(added_[0], ::testing::ElementsAre(smith, other));
  EXPECT_TRUE(dialog_->isVisible()) << "the owner closes it once saved";

  dialog_->ShowSaveProblem("The disk is full.");
  EXPECT_TRUE(find<QLabel>("importSaveProblem")->isVisible());
  // A reload that brings one of them in turns it into a problem.
  dialog_->SetRouters({smith});
  EXPECT_FALSE(find<QLabel>("importSaveProblem")->isVisible());
  // The first line now repeats a router in the list, TLS included, so one of the two is left to
  // add.
  EXPECT_EQ(summary(), "1 router to add, 1 line left out");
  EXPECT_EQ(add()->text(), "Add 1 router");
}

TEST_F(ImportDialogTest, AddRightAfterTypingReadsTheLatestText) {
  typeLines("10.0.0.7");
  ASSERT_TRUE(add()->isEnabled());
  // Within the debounce: the line turns bad, and Add must not use the old read.
  QTest::keyClicks(text(), " x");
  add()->click();
  EXPECT_TRUE(added_.empty());
  EXPECT_EQ(summary(), "0 routers to add, 1 line left out");
  EXPECT_FALSE(add()->isEnabled());
}

TEST_F(ImportDialogTest, AddTakesTheGoodLinesAndListsTheOnesLeftOut) {
  // One line for each form: bare address, name and address, address with port, quoted name, IPv6
  // address in brackets. The fourth repeats the existing Home.
  typeLines(
      "10.0.1.1\nBranch 2,10.0.1.2\n10.0.1.3:8729\nHome,10.0.0.1\n\"Smith, HQ\",10.0.1.5\n"
      "10.0.1.6\nLab,[fd00::7]:8728");
  ASSERT_EQ(preview().size(), 7u);
  EXPECT_EQ(preview()[3],
            "4|Home|10.0.0.1|Router \"Home\" has the same name and address; give this one "
            "another name.");
  EXPECT_EQ(summary(), "6 routers to add, 1 line left out");
  ASSERT_TRUE(add()->isEnabled());
  EXPECT_EQ(add()->text(), "Add 6 routers");
  add()->click();

  ASSERT_EQ(added_.size(), 1u);
  std::vector<std::string> addresses;
  for (const config::Router& r : added_[0]) addresses.push_back(r.Address);
  EXPECT_THAT(addresses, ::testing::ElementsAre("10.0.1.1", "10.0.1.2", "10.0.1.3:8729", "10.0.1.5",
                                                "10.0.1.6", "[fd00::7]:8728"));
  ASSERT_EQ(dialog_->LeftOut().size(), 1u);
  // Line numbers count from 1, so this is the row at index 3 of the preview.
  EXPECT_EQ(dialog_->LeftOut()[0].line, 4);
  EXPECT_EQ(ImportResultText(added_[0].size(), dialog_->LeftOut()),
            "Added 6 routers to routers.json. Left out 1 line:\n"
            "Line 4 (Home, 10.0.0.1): Router \"Home\" has the same name and address; give this "
            "one another name.");
}

// The brackets hold what the line has: name and address, only one of them, or no brackets at all
// when both are empty.
TEST(ImportResultTextTest, SaysWhatWasAddedAndEachLineLeftOut) {
  EXPECT_EQ(ImportResultText(1, {}), "Added 1 router to routers.json.");
  const std::vector<config::ImportLine> leftOut = {
      {.line = 2,
       .router = {.Address = "10.0.0.3:x"},
       .problem = "The port after the address must be a number."},
      {.line = 5, .router = {.Name = "Lab"}, .problem = "Enter an address."},
      {.line = 7, .problem = "Enter an address."},
  };
  EXPECT_EQ(ImportResultText(3, leftOut),
            "Added 3 routers to routers.json. Left out 3 lines:\n"
            "Line 2 (10.0.0.3:x): The port after the address must be a number.\n"
            "Line 5 (Lab): Enter an address.\n"
            "Line 7: Enter an address.");
}

}  // namespace
}  // namespace korbo::ui
