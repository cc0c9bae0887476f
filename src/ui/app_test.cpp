/*
 * Drives the main and settings windows through real Qt widgets, with a fake provider for the rows
 * and recording functions for saving, opening folders, logging and dialogs. Each test makes an App
 * and shows it, since the main window does not exist before Show. Rows then reach the table in two
 * ways: ApplyConfig renders the provider's rows before it returns, while publications are queued
 * to the event thread. Checks after a publication or a folder opening therefore run the event loop
 * with qWaitFor until the result is there.
 */
#include "ui/app.h"

#include <QApplication>
#include <QLabel>
#include <QFrame>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/mutex.h"
#include "tests/support/fake_status_provider.h"
#include "tests/support/dialog_recorder.h"
#include "ui/elided_label.h"
#include "ui/link_label.h"
#include "ui/main_window.h"
#include "ui/router_details.h"
#include "ui/settings_window.h"
#include "version/version.h"

namespace korbo::ui {
namespace {

using ::testing::ElementsAre;

std::vector<rows::Row> makeRows(int n, const std::string& status = "Online") {
  std::vector<rows::Row> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({.Name = "router-" + std::to_string(i),
                    .Address = "10.0.0." + std::to_string(i + 1) + ":8728",
                    .Status = status,
                    .Model = "RB5009",
                    .Version = "7.15",
                    .Detail = "1d2h"});
  }
  return rows;
}

// The functions given to App capture this fixture, so an App must not outlive it; the tests keep
// theirs in local variables.
class AppTest : public ::testing::Test {
 protected:
  // With the default arguments all three paths are given, so they do not depend on a
  // configuration.
  std::unique_ptr<App> make(const config::Config* cfg = nullptr, std::string dir = "/cfg",
                            std::string settingsPath = "/cfg/settings.json",
                            std::string routersPath = "/cfg/routers.json") {
    auto r = App::New(
        qApp, cfg, &provider_, dir, settingsPath, routersPath,
        [this](const config::Settings& s) {
          saved_.push_back(s);
          return base::Error{};
        },
        [this](const std::string& d) {
          // Called off the event thread.
          base::MutexLock lock(openMu_);
          // Recorded before the result is returned, so a failing call shows up in opened() as
          // well.
          opened_.push_back(d);
          // Empty unless a test sets it, and then opening succeeds. It is not covered by the
          // mutex, so a test sets it before the click that starts the call.
          return openError_;
        },
        [this](std::string_view line) { log_.emplace_back(line); });
    EXPECT_FALSE(r.err);
    return std::move(r.value);
  }

  // Looks a widget up by type and object name. A missing one is reported by name but still
  // returned as null, because ASSERT cannot be used in a function with a result; the caller's next
  // use of it would then crash.
  template <class W>
  W* find(QWidget* root, const char* name) {
    W* w = root->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  testing::FakeStatusProvider provider_;
  std::vector<config::Settings> saved_;
  // Returns a copy made under the lock, so a test can look at it while an opener may still be
  // adding to the list.
  std::vector<std::string> opened() {
    base::MutexLock lock(openMu_);
    return opened_;
  }

  base::Mutex openMu_;
  // Written by the folder opener off the event thread and read by the tests, so use opened()
  // rather than this field.
  std::vector<std::string> opened_ GUARDED_BY(openMu_);
  std::vector<std::string> log_;
  base::Error openError_;
  DialogRecorder dialogs_;
};

// In the first call both are missing and the application is the one reported, which fixes the
// order of the checks.
TEST_F(AppTest, NewRequiresTheApplicationFirstThenTheProvider) {
  auto r1 = App::New(nullptr, nullptr, nullptr, "", "", "", {}, {}, {});
  EXPECT_EQ(r1.err.Text(), "ui: App is required");
  auto r2 = App::New(qApp, nullptr, nullptr, "", "", "", {}, {}, {});
  EXPECT_EQ(r2.err.Text(), "ui: Provider is required");
}

TEST_F(AppTest, PathsComeFromTheConfigWhenAnyIsMissing) {
  config::Config a{.Dir = "/a"};
  config::Config b{.Dir = "/b"};
  namespace fs = std::filesystem;
  // Joined by the filesystem library, so the expected text has the separators of the platform.
  auto in = [](const char* dir, const char* file) { return (fs::path(dir) / file).string(); };
  // What the settings window shows of the two files.
  auto paths = [&](App& app) {
    app.ShowSettings();
    auto text = [&](const char* name) {
      return find<ElidedLabel>(app.SettingsWindow(), name)->text().toStdString();
    };
    return std::pair(text("settingsPathLabel"), text("routersPathLabel"));
  };

  // A directory of blanks counts as missing, like the two empty paths, so the paths come from the
  // configuration and move from /a to /b when another one is applied.
  auto derived = make(&a, "  ", "", "");
  EXPECT_EQ(paths(*derived).first, in("/a", "settings.json"));
  derived->ApplyConfig(&b);
  EXPECT_EQ(paths(*derived).second, in("/b", "routers.json"));
  // The folder button has to follow the new configuration too, not only the labels.
  QTest::mouseClick(find<QPushButton>(derived->SettingsWindow(), "openFolderButton"),
                    Qt::LeftButton);
  // The opener runs on another thread, so its call may come after the click has returned.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 1; }, 10000));
  EXPECT_EQ(opened()[0], "/b");

  // With all three given, a later configuration does not change the paths.
  auto given = make(&a, " /x ", "/x/s.json", "/x/r.json");
  given->ApplyConfig(&b);
  EXPECT_EQ(paths(*given), std::pair(std::string("/x/s.json"), std::string("/x/r.json")));

  // One missing path is enough for all to come from the configuration: the given /x/r.json is
  // dropped and both files are then in /b.
  auto oneMissing = make(&a, "/x", "", "/x/r.json");
  oneMissing->ApplyConfig(&b);
  EXPECT_EQ(paths(*oneMissing), std::pair(in("/b", "settings.json"), in("/b", "routers.json")));
}

TEST_F(AppTest, MainWindowShowsHeadingsToolbarAndFooter) {
  auto app = make();
  app->Show();
  QWidget* w = app->MainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Korbo");
  EXPECT_EQ(w->size(), QSize(780, 480));
  auto* table = find<QTableView>(w, "routerTable");
  std::vector<QString> shown;
  for (int c = 0; c < table->model()->columnCount(); ++c) {
    // The model has columns that the table hides at first; only the visible ones are compared.
    if (!table->isColumnHidden(c)) {
      shown.push_back(table->model()->headerData(c, Qt::Horizontal).toString());
    }
  }
  EXPECT_THAT(shown, ElementsAre("Router", "Model", "Version", "Uptime", "CPU", "Temperature"));
  EXPECT_TRUE(table->model()->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  for (const char* name : {"refreshButton", "settingsButton"}) {
    auto* b = find<QToolButton>(w, name);
    EXPECT_EQ(b->size(), QSize(32, 32));
    // Either way no words appear on the button, so the tooltip and the accessible name have to say
    // what it does.
    EXPECT_TRUE(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_FALSE(b->toolTip().isEmpty());
    EXPECT_FALSE(b->accessibleName().isEmpty());
    EXPECT_FALSE(b->icon().isNull());
  }
  auto* footer = find<LinkLabel>(w, "footer");
  EXPECT_EQ(footer->text(), QString::fromStdString(version::FooterText()));
  EXPECT_TRUE(footer->font().italic());
  EXPECT_EQ(footer->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_TRUE(footer->URL.has_value());
  EXPECT_EQ(footer->URL->scheme(), "https");
}

TEST_F(AppTest, RefreshButtonAndF5AskTheProvider) {
  auto app = make();
  app->Show();
  // Mouse clicks are sent to a window that is really on screen, so the test waits for that first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
  QTest::mouseClick(find<QToolButton>(app->MainWindow(), "refreshButton"), Qt::LeftButton);
  EXPECT_EQ(provider_.refreshes(), 1);
  app->MainWindow()->activateWindow();
  QTest::keyClick(app->MainWindow(), Qt::Key_F5);
  // The provider counts all requests: one from the button and one from the key.
  EXPECT_EQ(provider_.refreshes(), 2);
}

// Goes from three rows to none and back to two, so the switch between table and empty state is
// tested both ways.
TEST_F(AppTest, EmptyListShowsTheEmptyStateAndRoutersReplaceIt) {
  provider_.SetRows(makeRows(3));
  auto app = make();
  app->Show();
  QWidget* w = app->MainWindow();
  auto* table = find<QTableView>(w, "routerTable");
  auto* empty = find<QWidget>(w, "emptyState");
  EXPECT_EQ(table->model()->rowCount(), 3);
  EXPECT_FALSE(table->isHidden() || !table->isVisibleTo(w));
  EXPECT_FALSE(empty->isVisibleTo(w));

  // Only stores the rows in the provider; the table changes when ApplyConfig renders them.
  provider_.SetRows({});
  app->ApplyConfig(nullptr);
  // Asks whether the widget would show if the window did, so the answer does not depend on the
  // window itself being visible.
  EXPECT_TRUE(empty->isVisibleTo(w));
  EXPECT_FALSE(table->isVisibleTo(w));
  auto* label = find<QLabel>(w, "emptyLabel");
  EXPECT_EQ(label->text(),
            "No routers configured yet. Add your devices to routers.json and they will appear "
            "here automatically.");
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(find<QPushButton>(w, "emptyButton")->text(), "Open configuration folder");
  EXPECT_FALSE(find<QLabel>(w, "statusLine")->isVisibleTo(w));

  provider_.SetRows(makeRows(2));
  app->ApplyConfig(nullptr);
  EXPECT_FALSE(empty->isVisibleTo(w));
  EXPECT_EQ(table->model()->rowCount(), 2);
}

TEST_F(AppTest, ShowUsesTheProvidersRowsOfThatMoment) {
  provider_.SetRows(makeRows(5));
  auto app = make();
  EXPECT_EQ(app->MainWindow(), nullptr);
  // Replaces the five rows from the time of creation. Two rows in the table show that they are
  // read at Show, not in New.
  provider_.SetRows(makeRows(2));
  app->Show();
  EXPECT_EQ(find<QTableView>(app->MainWindow(), "routerTable")->model()->rowCount(), 2);
}

TEST_F(AppTest, ShowTwiceSubscribesOnceAndPublicationsRenderTheNewest) {
  auto app = make();
  app->Show();
  app->Show();
  // A second subscription would have every publication delivered twice.
  EXPECT_EQ(provider_.subscriptions(), 1);
  RouterTableModel* model = app->Model();

  // Many publications from another thread, as the monitoring loop makes them:
  // whatever is coalesced, the last list is what ends up on screen.
  std::thread publisher([this] {
    for (int i = 0; i < 300; ++i) {
      // Odd steps are "Checking", so the last one, 299, is too. The status and the detail together
      // show that the row is from one and the same publication.
      auto rows = makeRows(4, i % 2 ? "Checking" : "Online");
      rows[0].Detail = "step " + std::to_string(i);
      provider_.Publish(rows);
    }
  });
  // This thread runs no events while it waits here, so all 300 lists are published before the
  // first of them can be rendered.
  publisher.join();
  // The row count is tested first, because row 0 may not exist before a list has been rendered.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model->rowCount() == 4 && model->row(0).Detail == "step 299"; }, 10000));
  EXPECT_EQ(model->row(0).Status, "Checking");
  EXPECT_EQ(find<QLabel>(app->MainWindow(), "statusLine")->text(), "4 routers: 4 checking");
}

// A reload shortened the list, and a change made for the new list reaches
// the window before the reload's whole list: the window shows the
// provider's rows, none of them blank.
TEST_F(AppTest, AChangeAheadOfAReloadShowsTheProvidersRows) {
  // The model starts with three rows, so the change for the first of two rows meets a list of
  // another length.
  provider_.SetRows(makeRows(3));
  auto app = make();
  app->Show();
  RouterTableModel* model = app->Model();
  ASSERT_EQ(model->rowCount(), 3);

  auto two = makeRows(2);
  provider_.SetRows(two);  // stored, its whole list not yet delivered
  // Changed after the list was stored, so the new status comes only with the change that follows.
  two[0].Status = "Offline";
  provider_.PublishChanges({2, {{0, two[0]}}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 2; }, 10000));
  // Compares entire rows, so the second router, which the change does not mention, has to be right
  // as well.
  EXPECT_EQ(model->rows(), two);
}

TEST_F(AppTest, FailingFolderOpenerShowsItsDialogOverTheMainWindow) {
  // Set before the click, because the opener reads it on another thread.
  openError_ = base::Errorf("platform: cannot open /cfg: xdg-open: No such file or directory");
  auto app = make();
  app->Show();
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "emptyButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown.empty(); }, 10000));
  EXPECT_THAT(opened(), ElementsAre("/cfg"));
  // The log has the error as it came, with the folder in front. The dialog below shows the error
  // alone, its first letter made a capital.
  EXPECT_THAT(log_, ElementsAre("ui: cannot open the configuration folder /cfg: platform: cannot "
                                "open /cfg: xdg-open: No such file or directory"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  const ShownDialog& d = dialogs_.shown[0];
  EXPECT_EQ(d.parent, app->MainWindow());
  EXPECT_EQ(d.title, "Error");
  EXPECT_EQ(d.text, "Platform: cannot open /cfg: xdg-open: No such file or directory");
  EXPECT_EQ(d.buttons, QMessageBox::Ok);
  EXPECT_EQ(d.icon, QMessageBox::Critical);
}

// Same failure as in the test before, but with the settings window open the dialog must belong to
// that one, where the button was clicked.
TEST_F(AppTest, FailingFolderOpenerShowsItsDialogOverTheSettingsWindowWhenOpen) {
  openError_ = base::Errorf("platform: opening a folder is not supported on plan9");
  auto app = make();
  app->Show();
  app->ShowSettings();
  // One name for the one folder, wherever its button is.
  EXPECT_EQ(find<QPushButton>(app->SettingsWindow(), "openFolderButton")->text(),
            "Open configuration folder");
  // This button sits in the error banner, which is not showing here; its text can be read all the
  // same.
  EXPECT_EQ(find<QPushButton>(app->MainWindow(), "configErrorButton")->text(),
            "Open configuration folder");
  QTest::mouseClick(find<QPushButton>(app->SettingsWindow(), "openFolderButton"),
                    Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown.empty(); }, 10000));
  EXPECT_EQ(dialogs_.shown[0].parent, app->SettingsWindow());
  EXPECT_THAT(log_, ElementsAre("ui: cannot open the configuration folder /cfg: platform: "
                                "opening a folder is not supported on plan9"));
}

TEST_F(AppTest, UnknownConfigDirectoryIsReportedNotOpened) {
  // No configuration and no paths: there is nothing from which a folder could be derived.
  auto app = make(nullptr, "", "", "");
  app->Show();
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "emptyButton"), Qt::LeftButton);
  // The opener must not be called at all. The log and the dialog are checked without waiting, as
  // the error has to be shown during the click.
  EXPECT_TRUE(opened().empty());
  EXPECT_THAT(log_, ElementsAre("ui: cannot open the configuration folder: the configuration "
                                "directory is not known"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "The configuration directory is not known");
}

TEST_F(AppTest, ConfigDirectoryFallsBackToTheFilesFolders) {
  // Only the router file is known here, so its folder /r is opened; the second App knows only the
  // settings file and opens /s.
  auto app = make(nullptr, "", "", "/r/routers.json");
  app->Show();
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "emptyButton"), Qt::LeftButton);
  auto app2 = make(nullptr, "", "/s/settings.json", "");
  app2->Show();
  QTest::mouseClick(find<QPushButton>(app2->MainWindow(), "emptyButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 2; }, 10000));
  // The two openers run off the event thread, so either may be recorded first.
  EXPECT_THAT(opened(), ::testing::UnorderedElementsAre("/r", "/s"));
}

TEST_F(AppTest, ApplyConfigWithoutConfigRerendersTheProvidersRows) {
  auto app = make();
  app->Show();
  // Show has rendered an empty list, so the three rows below can only come from ApplyConfig.
  EXPECT_EQ(app->Model()->rowCount(), 0);
  provider_.SetRows(makeRows(3));
  app->ApplyConfig(nullptr);
  EXPECT_EQ(app->Model()->rowCount(), 3);
}

// Passing a configuration hides the banner, while passing null only draws the rows again and must
// leave it, as the files on disk are still not loaded.
TEST_F(AppTest, ConfigErrorBannerShowsUntilTheNextConfigurationIsApplied) {
  config::Config cfg;
  cfg.Dir = "/cfg";
  auto app = make(&cfg);
  app->Show();
  auto* banner = find<QFrame>(app->MainWindow(), "configErrorBanner");
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->accessibleName(), "Configuration error");

  app->ShowConfigError("parse /cfg/routers.json: [json.exception.parse_error.101] syntax error");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(find<QLabel>(app->MainWindow(), "configErrorLabel")->text(),
            "The configuration could not be reloaded: parse /cfg/routers.json: "
            "[json.exception.parse_error.101] syntax error");
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "configErrorButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened().empty(); }, 10000));
  EXPECT_THAT(opened(), ElementsAre("/cfg"));

  app->ApplyConfig(nullptr);  // a redraw is no successful load
  EXPECT_TRUE(banner->isVisible());
  // The same object as before will do: what counts is that a configuration is given, not that it
  // differs.
  app->ApplyConfig(&cfg);
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(AppTest, SmallWindowKeepsTheFooterBelowScrollableRows) {
  auto app = make();
  provider_.SetRows(makeRows(30));
  app->Show();
  app->ShowConfigError("parse /cfg/routers.json: syntax error");  // the tallest top
  QWidget* window = app->MainWindow();
  auto* scroll = find<QTableView>(window, "routerTable");
  auto* footer = find<QLabel>(window, "footer");
  // Compares the table and the footer in window coordinates, as they have different parents or
  // offsets. QRect's bottom is the last row of pixels inside: a table at 100 with height 200 ends
  // at 299, and a footer starting at 300 passes.
  auto checkLayout = [&] {
    const QString size = QString("%1x%2").arg(window->width()).arg(window->height());
    const QRect rows(scroll->mapTo(window, QPoint(0, 0)), scroll->size());
    const QRect foot(footer->mapTo(window, QPoint(0, 0)), footer->size());
    EXPECT_GT(foot.top(), rows.bottom()) << size.toStdString();
    EXPECT_LE(foot.bottom(), window->height()) << size.toStdString();
    // At a height of 900 the thirty rows may fit, so the scroll bar is demanded only below that.
    if (window->height() < 900) {
      EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << size.toStdString();
    }
  };
  // The first size is under the window's minimum of 480 by 320 and must be held to it; the others
  // are the minimum itself and a large window.
  for (QSize asked : {QSize(320, 200), QSize(480, 320), QSize(1600, 900)}) {
    window->resize(asked);
    QApplication::processEvents();
    EXPECT_GE(window->width(), 480);
    EXPECT_GE(window->height(), 320);
    checkLayout();
  }
  // Without a window manager nothing holds the window to its minimum.
  window->setMinimumSize(1, 1);
  // Now the size really is taken, which the check below makes sure of, and the footer still has to
  // stay clear of the rows.
  window->resize(320, 200);
  QApplication::processEvents();
  ASSERT_EQ(window->size(), QSize(320, 200));
  checkLayout();
}

// The CPU limit decides which rows count as problems, so applying a configuration with another
// limit has to sort again even though the rows are the same.
TEST_F(AppTest, ThresholdsReadAgainReSortProblemsFirst) {
  config::Config cfg{.Dir = "/cfg"};
  cfg.Settings.Alerts.CPUPercent = 90;
  auto rows = makeRows(3);
  rows[0].Health.CPULoad = 85;
  rows[1].Health.CPULoad = 20;
  rows[2].Health.CPULoad = 95;
  provider_.SetRows(rows);
  auto app = make(&cfg);
  app->Show();
  RouterFilterModel* filter = static_cast<MainWindow*>(app->MainWindow())->filter();
  // Takes off any sorting by column, so rows within a group keep the provider's order.
  filter->sort(-1);
  filter->SetProblemsFirst(true);
  // Lists the provider's row numbers in the order shown.
  auto order = [&] {
    std::vector<int> out;
    for (int i = 0; i < filter->rowCount(); ++i) {
      out.push_back(filter->mapToSource(filter->index(i, 0)).row());
    }
    return out;
  };
  // With the limit at 90 only row 2, at 95, is a problem and comes first; rows 0 and 1 follow in
  // their own order.
  EXPECT_THAT(order(), ElementsAre(2, 0, 1));
  cfg.Settings.Alerts.CPUPercent = 80;
  app->ApplyConfig(&cfg);
  // With the limit at 80 row 0, at 85, is a problem as well. Rows 0 and 2 now lead, in the
  // provider's order and not by load, and row 1 stays last.
  EXPECT_THAT(order(), ElementsAre(0, 2, 1));
}

TEST_F(AppTest, CtrlQClosesTheMainWindow) {
  auto app = make();
  app->Show();
  // Shortcuts work in the active window, so the key is sent only once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->MainWindow()));
  QTest::keyClick(app->MainWindow(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(app->MainWindow()->isVisible());
}

}  // namespace
}  // namespace korbo::ui
