/*
 * Drives the main window through its widgets: the tests fill a router table model, build a window
 * on it, find parts by object name, send keys or set values, and compare texts, clipboard, columns
 * and geometry with fixed results. The window follows the model it was given, so a later SetRows
 * must reach the title, the status line and the filter with no further call. Layout tests build a
 * second window on the same state file to see what was kept, and one test runs App with a fake
 * provider that publishes from another thread. Object names and visible texts are part of what is
 * held fixed here.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "rows/facts.h"
#include "rows/provider.h"
#include "tests/support/fake_status_provider.h"
#include "ui/app.h"
#include "ui/router_details.h"

namespace korbo::ui {
namespace {

using ::testing::ElementsAre;
using Model = RouterTableModel;

// The address is the host with ":8728" put after it as it stands, so a bare IPv6 host gets no
// brackets. An Offline row carries a cut error in Detail and the whole one in Error; any other
// status has an uptime in Detail and an empty Error, which lets the tests tell the two fields
// apart.
rows::Row makeRow(const std::string& name, const std::string& status, const std::string& host,
                  bool tls = false) {
  return {.Name = name,
          .Address = host + ":8728",
          .Status = status,
          .Model = "RB5009",
          .Version = "7.15",
          .Detail = status == "Offline" ? "mikrotik: connect to x: dial tcp…" : "1d2h",
          .Host = host,
          .Port = 8728,
          .UseTLS = tls,
          .Error = status == "Offline" ? "mikrotik: connect to x: dial tcp: i/o timeout" : ""};
}

// The model is a member of the fixture, so it outlives the windows that the test bodies build on a
// pointer to it.
class MainWindowTest : public ::testing::Test {
 protected:
  // The order matters: tests name these rows by position, 0 for "core", 1 for "edge" and 2 for
  // "lab".
  void SetUp() override {
    model_.SetRows({makeRow("core", "Online", "10.0.0.1"), makeRow("edge", "Offline", "10.0.0.2"),
                    makeRow("lab", "Checking", "10.0.0.3")});
  }
  Model model_;
};

TEST_F(MainWindowTest, StatusLineAndTitleCountTheRouters) {
  MainWindow w(&model_, {});
  auto* line = w.findChild<QLabel*>("statusLine");
  EXPECT_EQ(line->text(), "3 routers: 1 online, 1 offline, 1 checking");
  EXPECT_EQ(w.windowTitle(), "Korbo — 1 offline");
  // The rows hold "edge" in small letters, so this also checks that the filter ignores case. The
  // totals still count all three routers; the filter only adds the last part of the line.
  w.findChild<QLineEdit*>("filterRouters")->setText("EDGE");
  EXPECT_EQ(line->text(), "3 routers: 1 online, 1 offline, 1 checking — 1 shown by the filter");
  // The text filter is still "EDGE" here and hides the one row left, yet the title depends on the
  // offline count alone and drops to the bare name.
  model_.SetRows({makeRow("core", "Online", "10.0.0.1")});
  EXPECT_EQ(w.windowTitle(), "Korbo");
  // Called directly to reach wordings the fixture's rows don't give: "router" in the singular,
  // counts of zero left out, and no filter part when the shown count is nullopt.
  EXPECT_EQ(StatusLineText({.total = 1, .online = 1}, std::nullopt), "1 router: 1 online");
  EXPECT_EQ(StatusLineText({.total = 2, .unknown = 2}, std::nullopt), "2 routers: 2 unknown");
  EXPECT_EQ(w.findChild<QLineEdit*>("filterRouters")->accessibleName(), "Filter routers");
}

TEST_F(MainWindowTest, CtrlCCopiesTheSelectedRowsAsTabSeparatedText) {
  MainWindow w(&model_, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTableView* table = w.table();
  // Address is not among the columns shown at first. Once shown it must turn up in the copied
  // text, here as the last cell.
  table->setColumnHidden(Model::kAddress, false);
  // Row 1 is selected before row 0, the reverse of the table's order, so text copied in the order
  // of selection would fail the comparison.
  table->selectRow(1);
  table->selectionModel()->select(table->model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  table->setFocus();
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  // Table order, shown columns, the whole error rather than the cut one;
  // figures not known are empty cells.
  EXPECT_EQ(QApplication::clipboard()->text(),
            "core\tRB5009\t7.15\t1d2h\t\t\t10.0.0.1:8728\n"
            "edge\tRB5009\t7.15\tmikrotik: connect to x: dial tcp: i/o timeout\t\t\t"
            "10.0.0.2:8728\n");
}

TEST_F(MainWindowTest, StatusFilterCombinesWithTheTextFilterAndIsCounted) {
  MainWindow w(&model_, {});
  auto* line = w.findChild<QLabel*>("statusLine");
  auto* text = w.findChild<QLineEdit*>("filterRouters");
  auto* status = w.findChild<QComboBox*>("statusFilter");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->accessibleName(), "Filter by status");
  QStringList items;
  for (int i = 0; i < status->count(); ++i) items << status->itemText(i);
  EXPECT_EQ(items, QStringList({"All", "Problems", "Offline", "Online"}));
  EXPECT_EQ(status->currentText(), "All");
  // Reads the names through the filter model, in its order, so it gives what the table would list
  // and not what the source model holds.
  auto shown = [&] {
    QStringList names;
    for (int i = 0; i < w.filter()->rowCount(); ++i) {
      names << w.filter()->index(i, Model::kRouter).data().toString();
    }
    return names;
  };
  const QString counts = "3 routers: 1 online, 1 offline, 1 checking";

  struct Case {
    QString status, text;
    QStringList want;
  };
  // Text and status must both match: "Online" with "EDGE" leaves nothing. With "All", the text "e"
  // finds "core" and "edge" but not "lab", although the status "Checking" has an "e" in it, so the
  // text filter must not look at the status.
  const Case cases[] = {
      {"Offline", "", {"edge"}},
      {"Online", "", {"core"}},
      {"Problems", "", {"edge"}},  // "lab" is on its first check
      {"Online", "EDGE", {}},
      {"All", "e", {"core", "edge"}},
      {"Offline", "e", {"edge"}},
  };
  // Every case sets both filters, so none depends on what the case before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE((c.status + " " + c.text).toStdString());
    status->setCurrentText(c.status);
    text->setText(c.text);
    EXPECT_EQ(shown(), c.want);
    // The filter part is expected for an empty result too, as "0 shown by the filter"; it goes
    // away only when both filters are off, as checked after the loop.
    EXPECT_EQ(line->text(),
              counts + QStringLiteral(" — %1 shown by the filter").arg(c.want.size()));
  }
  status->setCurrentText("All");
  text->clear();
  EXPECT_EQ(line->text(), counts);

  // A round starts: "edge" still failed last time, so it stays under Offline.
  status->setCurrentText("Offline");
  // LastStatus is what sets this row apart from "lab": both are "Checking", but only "edge" has an
  // earlier result for the status filter to go by.
  rows::Row edge = model_.row(1);
  edge.Status = "Checking";
  edge.LastStatus = "Offline";
  model_.SetRows({model_.row(0), edge, model_.row(2)});
  EXPECT_EQ(shown(), QStringList({"edge"}));
  EXPECT_TRUE(line->text().endsWith(" — 1 shown by the filter")) << line->text().toStdString();
}

// Needs no window or model, hence a plain TEST. The scheme follows UseTLS, a port after the host
// is dropped, a bare IPv6 host gets brackets while one that has them keeps a single pair, and a
// host of blanks gives an empty string.
TEST(WebPageTest, URLsOfTheRoutersOwnWebInterface) {
  struct Case {
    std::string host;
    bool tls;
    std::string want;
  };
  const Case cases[] = {
      {"192.168.88.1", false, "http://192.168.88.1"},
      {"core.example.net", true, "https://core.example.net"},
      {"fe80::1", false, "http://[fe80::1]"},
      {"[fd00::1]", true, "https://[fd00::1]"},
      {"gw.example.net:18728", false, "http://gw.example.net"},  // the API's port, not the web's
      {"[fd00::2]:8729", true, "https://[fd00::2]"},
      {"  ", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows::WebPageURL({.Host = c.host, .UseTLS = c.tls}), c.want) << c.host;
  }
}

TEST_F(MainWindowTest, RowMenuCopiesOpensAndShowsDetails) {
  // An IPv6 host with TLS makes the two actions differ: the copied address is the row's Address
  // unchanged, while the web page needs https and brackets.
  model_.SetRows({makeRow("core", "Online", "fe80::1", true), makeRow("edge", "Offline", "10.0.0.2")});
  MainWindow w(&model_, {});
  std::vector<QUrl> opened;
  // The window announces the page by a signal, so the test can collect the URL and compare it.
  QObject::connect(&w, &MainWindow::openURLRequested, [&](const QUrl& u) { opened.push_back(u); });
  auto action = [](QMenu* menu, const QString& text) -> QAction* {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
    ADD_FAILURE() << text.toStdString();
    return nullptr;
  };
  // The menu has the window as parent and a unique_ptr as owner. That works because the pointer is
  // declared after the window and goes first; a deleted child takes itself off its parent's list,
  // so it isn't deleted twice.
  std::unique_ptr<QMenu> online(w.RowMenu(0, &w));
  EXPECT_FALSE(action(online.get(), "Copy error")->isEnabled());
  action(online.get(), "Copy address")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "fe80::1:8728");
  action(online.get(), "Open web page")->trigger();
  // ASSERT rather than EXPECT, as the next line reads the first element.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://[fe80::1]"));

  std::unique_ptr<QMenu> offline(w.RowMenu(1, &w));
  // The whole Error is wanted, not the cut text in Detail.
  action(offline.get(), "Copy error")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "mikrotik: connect to x: dial tcp: i/o timeout");
  action(offline.get(), "Show details")->trigger();
  ASSERT_TRUE(w.details()->shown().has_value());
  EXPECT_EQ(w.details()->shown()->Name, "edge");
}

TEST_F(MainWindowTest, KeyboardReachesTheTableAndEnterOpensDetailsEscapeClosesThem) {
  MainWindow w(&model_, {});
  w.show();
  // Waits for the window to be active, not merely exposed: QApplication::focusWidget() is null
  // until one of the application's windows has the focus, and the next lines send keys to it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Tab walks the toolbar in the order it stands: settings, add, filter.
  w.findChild<QWidget*>("settingsButton")->setFocus(Qt::OtherFocusReason);
  // Each Tab goes to whichever widget has the focus now, so a second press carries on from where
  // the first one led.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "addRouterButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "filterRouters");
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  auto* filter = w.findChild<QLineEdit*>("filterRouters");
  EXPECT_TRUE(filter->hasFocus());
  // How many controls stand between the filter and the table is left open, up to five Tabs; the
  // ASSERT after the loop catches a table that can't be reached.
  for (int i = 0; i < 5 && !w.table()->hasFocus(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_TRUE(w.table()->hasFocus());
  // A plain QTableView takes End as a move along the row. Here it must go to the last router,
  // which is row 2 of three, and select it.
  QTest::keyClick(w.table(), Qt::Key_End);
  EXPECT_EQ(w.table()->currentIndex().row(), 2);
  EXPECT_TRUE(w.table()->selectionModel()->isRowSelected(2, {}));
  // The Menu key opens the row menu of the current router.
  // What the two-argument constructor, deprecated since Qt 6.4, makes.
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(-1, -1), QCursor::pos());
  // Item views receive context menu events through their viewport. sendEvent delivers at once, so
  // the menu has to open without a blocking loop of its own, or the test would never reach the
  // wait below.
  QApplication::sendEvent(w.table()->viewport(), &menuKey);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  EXPECT_EQ(QApplication::activePopupWidget()->objectName(), "rowMenu");
  QApplication::activePopupWidget()->close();
  // So does Shift+F10.
  QTest::keyClick(w.table(), Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  EXPECT_EQ(QApplication::activePopupWidget()->objectName(), "rowMenu");
  QApplication::activePopupWidget()->close();
  // Home goes to row 0 and Down to row 1, so Return opens the details of "edge", the one router
  // with an error to show.
  QTest::keyClick(w.table(), Qt::Key_Home);
  QTest::keyClick(w.table(), Qt::Key_Down);
  QTest::keyClick(w.table(), Qt::Key_Return);
  RouterDetails* details = w.details();
  ASSERT_TRUE(details->isVisible());
  EXPECT_EQ(details->accessibleName(), "Router details");
  EXPECT_EQ(details->value("Error")->text(), "mikrotik: connect to x: dial tcp: i/o timeout");
  // Escape is handled from within the panel, so the focus is put there before the key is sent.
  details->setFocus();
  QTest::keyClick(details, Qt::Key_Escape);
  EXPECT_FALSE(details->isVisible());
}

TEST_F(MainWindowTest, DetailsFollowTheirRouterAcrossARound) {
  // Declared before the App that uses it, so it is destroyed after it. The App shows its own
  // model, filled from the provider; model_ only supplies the starting rows.
  testing::FakeStatusProvider provider(model_.rows());
  auto made = App::New(qApp, nullptr, &provider, "", "", "", {}, {}, {});
  ASSERT_FALSE(made.err);
  auto app = std::move(made.value);
  app->Show();
  auto* w = static_cast<MainWindow*>(app->MainWindow());
  w->ShowDetails(1);
  EXPECT_EQ(w->details()->value("Status")->text(), "Offline");

  // A round from another thread: checking, then online; then the list gains
  // a router in front, and the panel still shows "edge".
  std::thread round([&] {
    // A copy, changed and published step by step; model_ itself stays as it was.
    auto list = model_.rows();
    list[1].Status = "Checking";
    provider.Publish(list);
    list[1] = makeRow("edge", "Online", "10.0.0.2");
    list[1].Identity = "edge-1";
    provider.Publish(list);
    // Putting a router in front moves "edge" from row 1 to row 2. A panel tied to the row number
    // would now show "core".
    list.insert(list.begin(), makeRow("new", "Unknown", "10.0.0.9"));
    provider.Publish(list);
  });
  // The main thread waits here without running its event loop, so Publish must return without
  // waiting for the window, or the join would never end.
  round.join();
  // Only the last list has four rows, so reaching that count means the final state has arrived.
  // The wait also runs the event loop that lets the updates in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->Model()->rowCount() == 4; }, 10000));
  EXPECT_EQ(w->details()->value("Status")->text(), "Online");
  EXPECT_EQ(w->details()->value("Identity")->text(), "edge-1");
  EXPECT_EQ(w->details()->shown()->Name, "edge");
}

TEST_F(MainWindowTest, StateFileKeepsColumnsWidthsSortAndProblemsFirst) {
  QTemporaryDir dir;
  const QString path = dir.filePath(kWindowStateFile);
  {
    MainWindow w(&model_, path);
    w.table()->setColumnHidden(Model::kIdentity, false);
    w.table()->setColumnHidden(Model::kModel, true);
    w.table()->setColumnWidth(Model::kRouter, 301);
    w.table()->horizontalHeader()->setSortIndicator(Model::kVersion, Qt::DescendingOrder);
    w.findChild<QToolButton*>("problemsFirst")->setChecked(true);
    EXPECT_EQ(w.SaveState(), "");
  }
  MainWindow again(&model_, path);
  const WindowState s = again.state();
  // The default six columns with Model taken out and Identity put in, listed in the model's column
  // order and not in the order of the changes.
  EXPECT_THAT(s.columns, ElementsAre(Model::kRouter, Model::kVersion, Model::kUptime, Model::kCPU,
                                     Model::kTemperature, Model::kIdentity));
  EXPECT_EQ(s.widths.at(Model::kRouter), 301);
  EXPECT_EQ(s.sortColumn, Model::kVersion);
  EXPECT_TRUE(s.descending);
  EXPECT_TRUE(s.problemsFirst);
  // The restored sort must reach the filter model as well as the state that the window reports.
  EXPECT_EQ(again.filter()->SortKey(), Model::kVersion);

  // A broken file is no reason not to start.
  QFile broken(path);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("{ not json");
  broken.close();
  // Text that can't be parsed gives the same value as a default WindowState, with nothing kept
  // from the earlier layout.
  EXPECT_EQ(LoadWindowState(path), WindowState{});
}

// A layout saved before the health columns existed names only the columns it
// showed: the new ones take their defaults, the old ones stay as chosen. One
// saved since keeps a health column the user hid hidden.
TEST_F(MainWindowTest, LayoutsSavedBeforeTheHealthColumnsShowCPUAndTemperature) {
  QTemporaryDir dir;
  const QString path = dir.filePath(kWindowStateFile);
  // Returns nothing, as a gtest ASSERT can only leave a function whose return type is void.
  auto write = [&](const char* json) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
  };
  // Walks the columns by their number in the model, so the expected lists are in that order
  // whatever the file says.
  auto shown = [](MainWindow& w) {
    std::vector<int> out;
    for (int c = 0; c < Model::kColumnCount; ++c) {
      if (!w.table()->isColumnHidden(c)) out.push_back(c);
    }
    return out;
  };
  write(R"({"columns": ["Router", "Version", "Uptime", "Identity"],
            "widths": {"Router": 250}, "sortColumn": "Version", "descending": false,
            "problemsFirst": false, "geometry": ""})");
  {
    MainWindow w(&model_, path);
    // CPU and Temperature come in though the file doesn't name them. Model isn't named either, but
    // it is an old column, so its absence means it was hidden and it stays so.
    EXPECT_THAT(shown(w), ElementsAre(Model::kRouter, Model::kVersion, Model::kUptime, Model::kCPU,
                                      Model::kTemperature, Model::kIdentity));
    EXPECT_EQ(w.table()->columnWidth(Model::kRouter), 250);
    // Turns one column off and one on before saving, so the next window must keep CPU hidden
    // instead of giving it the default again.
    w.table()->setColumnHidden(Model::kCPU, true);
    w.table()->setColumnHidden(Model::kUpdates, false);
    EXPECT_EQ(w.SaveState(), "");
  }
  MainWindow again(&model_, path);
  EXPECT_THAT(shown(again), ElementsAre(Model::kRouter, Model::kVersion, Model::kUptime,
                                        Model::kTemperature, Model::kUpdates, Model::kIdentity));

  // No file: the defaults.
  MainWindow fresh(&model_, dir.filePath("none.json"));
  EXPECT_THAT(shown(fresh), ElementsAre(Model::kRouter, Model::kModel, Model::kVersion,
                                        Model::kUptime, Model::kCPU, Model::kTemperature));
}

TEST_F(MainWindowTest, HeadersStayOverTheirColumnsAtAnySize) {
  std::vector<rows::Row> many;
  // Far more rows than either window size can show, so the table has to scroll.
  for (int i = 0; i < 200; ++i) many.push_back(makeRow("r" + std::to_string(i), "Online", "10.0.1.1"));
  model_.SetRows(many);
  MainWindow w(&model_, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (QSize size : {QSize(480, 320), QSize(1600, 900)}) {
    w.resize(size);
    // The new size reaches the table and its header through queued events; without this the
    // positions could still be those of the old size.
    QApplication::processEvents();
    QTableView* t = w.table();
    QHeaderView* h = t->horizontalHeader();
    for (int c = 0; c < Model::kDefaultColumns; ++c) {
      const QRect cell = t->visualRect(t->model()->index(0, c));
      // Both in the viewport's coordinates; the header scrolls with the cells.
      EXPECT_EQ(h->sectionViewportPosition(c), cell.left()) << size.width() << " col " << c;
      EXPECT_EQ(h->sectionSize(c), cell.width()) << size.width() << " col " << c;
    }
    // The name and its status icon stay whole at the left, whatever follows.
    const QRect name = t->visualRect(t->model()->index(0, Model::kRouter));
    EXPECT_EQ(name.left(), 0) << size.width();
    EXPECT_LE(name.right(), t->viewport()->width()) << size.width();
    EXPECT_GE(name.width(), 200) << size.width();
    const QWidget* footer = w.findChild<QWidget*>("footer");
    // Both edges are mapped to the window's coordinates, since each widget counts from its own
    // corner; the table must end at or above the top of the footer.
    const int tableBottom = t->mapTo(&w, QPoint(0, t->height())).y();
    EXPECT_LE(tableBottom, footer->mapTo(&w, QPoint(0, 0)).y()) << size.width();
  }
}

// CPU and Temperature are shown at first: in a window of the default size
// they are in view beside the name, with a scroll bar for many routers.
TEST_F(MainWindowTest, DefaultColumnsFitTheDefaultWindow) {
  std::vector<rows::Row> many;
  for (int i = 0; i < 200; ++i) many.push_back(makeRow("r" + std::to_string(i), "Online", "10.0.1.1"));
  model_.SetRows(many);
  MainWindow w(&model_, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QApplication::processEvents();
  QTableView* t = w.table();
  // The scroll bar takes width from the viewport. Requiring it first makes sure the columns are
  // measured in the tighter case.
  ASSERT_TRUE(t->verticalScrollBar()->isVisible());
  QHeaderView* h = t->horizontalHeader();
  for (int c = 0; c < Model::kDefaultColumns; ++c) {
    // Left edge plus width is the column's right edge, which must lie within the viewport for each
    // default column.
    EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), t->viewport()->width())
        << Model::ColumnTitle(c).toStdString() << " in a window " << w.width() << " wide";
  }
}

}  // namespace
}  // namespace korbo::ui
