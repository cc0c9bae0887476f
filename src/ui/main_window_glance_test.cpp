// What the window says at a glance agrees with what is known: counts that
// hold through a round, details that follow the selection and close with
// Esc from anywhere, and history lines that never contradict the status.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/history_view.h"
#include "ui/main_window.h"
#include "ui/router_details.h"

namespace korbo::ui {
namespace {

rows::Row checked(const std::string& name, const std::string& last) {
  rows::Row r{.Name = name, .Address = name + ".example:8728", .Status = last};
  r.Key = name;
  r.LastStatus = last;
  r.Error = last == "Offline" ? "routerosapi: read reply for /login: unexpected EOF" : "";
  r.CheckedAt = std::chrono::system_clock::now();
  return r;
}

// The row as a round's start turns it: the seed's texts, the last result kept.
rows::Row beingChecked(rows::Row r) {
  r.Status = "Checking";
  r.Model = r.Version = "unknown";
  r.Detail = "Contacting router...";
  return r;
}

TEST(MainWindowGlance, CountsHoldThroughARound) {
  RouterTableModel model;
  std::vector<rows::Row> rows = {checked("a", "Offline"), checked("b", "Offline"),
                                 checked("c", "Online"), rows::Row{.Name = "new"}};
  rows[3].Status = "Unknown";
  model.SetRows(rows);
  MainWindow w(&model, {});
  auto* line = w.findChild<QLabel*>("statusLine");
  EXPECT_EQ(w.windowTitle(), "Korbo — 2 offline");
  EXPECT_EQ(line->text(), "4 routers: 1 online, 2 offline, 1 unknown");

  // A round starts: routers last seen offline still count as offline; the
  // one never checked counts as being checked.
  for (auto& r : rows) r = beingChecked(r);
  model.SetRows(rows);
  EXPECT_EQ(w.windowTitle(), "Korbo — 2 offline");
  EXPECT_EQ(line->text(), "4 routers: 1 online, 2 offline, 1 checking");

  // Results come in one by one: the count moves only with them.
  rows[0] = checked("a", "Online");
  model.SetRows(rows);
  EXPECT_EQ(w.windowTitle(), "Korbo — 1 offline");
  rows[3] = checked("new", "Offline");
  model.SetRows(rows);
  EXPECT_EQ(w.windowTitle(), "Korbo — 2 offline");
  EXPECT_EQ(line->text(), "4 routers: 2 online, 2 offline");
}

class DetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.SetRows({checked("core", "Online"), checked("edge", "Offline"), checked("lab", "Online")});
  }
  RouterTableModel model_;
};

TEST_F(DetailsTest, DetailsFollowTheSelection) {
  MainWindow w(&model_, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTableView* table = w.table();
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Home);
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_TRUE(w.details()->isVisible());
  EXPECT_EQ(w.details()->shown()->Name, "core");
  QTest::keyClick(table, Qt::Key_Down);
  EXPECT_EQ(w.details()->shown()->Name, "edge");
  QTest::keyClick(table, Qt::Key_Down);
  EXPECT_EQ(w.details()->shown()->Name, "lab");
  // Closed, they stay closed while the selection moves.
  QTest::keyClick(table, Qt::Key_Escape);
  ASSERT_FALSE(w.details()->isVisible());
  QTest::keyClick(table, Qt::Key_Up);
  EXPECT_FALSE(w.details()->isVisible());
}

TEST_F(DetailsTest, EscClosesTheDetailsFromAnywhereInTheWindow) {
  MainWindow w(&model_, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  auto* filter = w.findChild<QLineEdit*>("filterRouters");
  struct Case {
    const char* where;
    QWidget* focus;
  } cases[] = {{"table", w.table()}, {"empty filter", filter}, {"details", w.details()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    w.ShowDetails(1);
    ASSERT_TRUE(w.details()->isVisible());
    c.focus->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.details()->isVisible());
  }
  // In a filter with text, Esc clears the filter first.
  w.ShowDetails(1);
  filter->setText("edge");
  filter->setFocus();
  QTest::keyClick(filter, Qt::Key_Escape);
  EXPECT_EQ(filter->text(), "");
  EXPECT_TRUE(w.details()->isVisible());
  QTest::keyClick(filter, Qt::Key_Escape);
  EXPECT_FALSE(w.details()->isVisible());
}

TEST(HistoryLines, NeverContradictTheLastCheck) {
  HistoryView view;
  history::RouterHistory h;
  h.Now = 1'700'000'000'000;
  h.Current = history::Known{.Status = history::State::Offline, .Since = h.Now - 60'000};
  struct Case {
    history::State confirmed;
    const char* last;
    const char* caption;  // of the line "since when"
    const char* text;     // null: a time
  } cases[] = {
      {history::State::Offline, "Offline", "Offline since", nullptr},
      {history::State::Offline, "Online", "", "Back online, confirming…"},
      {history::State::Online, "Online", "Online since", nullptr},
      {history::State::Online, "Offline", "", "Gone offline, confirming…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    h.Current->Status = c.confirmed;
    view.SetLastStatus(c.last);
    view.ShowHistory(h);
    const QString value = view.value(QString::fromUtf8(c.caption));
    ASSERT_FALSE(value.isNull());
    if (c.text != nullptr) {
      EXPECT_EQ(value, QString::fromUtf8(c.text));
      EXPECT_TRUE(view.value("Offline since").isNull());
      EXPECT_TRUE(view.value("Online since").isNull());
    }
  }
}

TEST(MainWindowGlance, TheCurrentRouterStaysInPlaceWhenTheOrderChanges) {
  RouterTableModel model;
  std::vector<rows::Row> rows;
  for (int i = 0; i < 200; ++i) {
    rows::Row r = checked("r" + std::to_string(i), "Online");
    r.Uptime = std::to_string(i) + "m";
    r.Detail = r.Uptime;
    rows.push_back(r);
  }
  model.SetRows(rows);
  MainWindow w(&model, {});
  w.resize(700, 500);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTableView* table = w.table();
  table->sortByColumn(RouterTableModel::kUptime, Qt::AscendingOrder);
  const QModelIndex start = table->model()->index(100, 0);
  table->setCurrentIndex(start);
  table->scrollTo(start, QAbstractItemView::PositionAtCenter);
  const int top = table->visualRect(table->currentIndex()).top();
  const std::string name = w.details()->isHidden() ? rows[100].Name : "";
  // The current router moves fifty places down the order; the view goes
  // with it, and it stays where it was on screen.
  rows[100].Uptime = "151m";
  rows[100].Detail = rows[100].Uptime;
  model.SetRows(rows);
  const QModelIndex now = table->currentIndex();
  ASSERT_TRUE(now.isValid());
  EXPECT_EQ(now.row(), 150);
  EXPECT_EQ(model.row(static_cast<RouterFilterModel*>(table->model())->mapToSource(now).row()).Name,
            name);
  EXPECT_EQ(table->visualRect(now).top(), top);
}

}  // namespace
}  // namespace korbo::ui
