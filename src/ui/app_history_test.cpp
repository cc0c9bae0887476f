// The window's side of history and alerts: the banner and the question when
// the database cannot be read, the details panel's history and its export,
// the tray icon, and the notification setting.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "history/recorder.h"
#include "tests/support/dialog_recorder.h"
#include "tests/support/fake_status_provider.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/history_controller.h"
#include "ui/history_view.h"
#include "ui/main_window.h"
#include "ui/router_details.h"
#include "ui/settings_window.h"
#include "ui/tray_icon.h"

namespace korbo::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The one router these tests use. Its name comes back in the suggested export file name and in the
// router column of the exported CSV.
config::Router edge() {
  config::Router r;
  r.Name = "Branch office";
  r.Address = "10.0.0.1";
  return r;
}

// Takes name, address and key from the router itself, so a row built here and a status built by
// round for the same router belong together. The details test needs that to find the recorded
// history behind row 0.
rows::Row rowOf(const config::Router& r, const std::string& status) {
  return rows::Row{.Name = r.DisplayName(),
                   .Address = r.Endpoint(),
                   .Status = status,
                   .Key = r.Key(),
                   .CheckedAt = std::chrono::system_clock::now()};
}

// The statuses of one round, as the service sends them.
monitor::Changes round(const config::Router& r, bool up, history::Millis at) {
  // `at` is in milliseconds since the epoch. The CPU load is set only for an online round, so an
  // offline one brings an error text and no figure.
  monitor::Status s;
  s.Router = r;
  s.Online = up;
  s.Error = up ? "" : "dial tcp 10.0.0.1:8728: connect: connection refused";
  s.CheckedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(at));
  s.Latency = std::chrono::milliseconds(12);
  if (up) s.Info.Health.CPULoad = 23;
  return monitor::Changes{1, {{0, s}}, true};
}

// Each test makes its App as a local variable, so it is destroyed before the provider and the
// lists here, which it reaches by plain pointer and by reference.
class AppHistoryTest : public ::testing::Test {
 protected:
  // Builds an App without a configuration, with all paths given inside the temporary directory.
  // Saving settings only appends them to `saved_`, so no settings file is written by that
  // function.
  std::unique_ptr<App> make() {
    auto r = App::New(
        qApp, nullptr, &provider_, dir_.str(), dir_.str() + "/settings.json",
        dir_.str() + "/routers.json",
        [this](const config::Settings& s) {
          saved_.push_back(s);
          return base::Error{};
        },
        [](const std::string&) { return base::Error{}; }, [](std::string_view) {});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_FALSE(r.err);
    return std::move(r.value);
  }

  korbo::testing::TempDir dir_;
  testing::FakeStatusProvider provider_;
  std::vector<config::Settings> saved_;
  DialogRecorder dialogs_;
};

// Runs once refusing and once agreeing, each time with a new directory, database and App, so the
// second pass does not see what the first one left.
TEST_F(AppHistoryTest, AnUnreadableDatabaseIsMovedAsideOnlyWithConsent) {
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree);
    korbo::testing::TempDir dir;
    const fs::path db = dir.path() / "history.sqlite3";
    // An SQLite file starts with a fixed header text, so 3000 times the letter x cannot be opened
    // as a database.
    const std::string garbage(3000, 'x');
    korbo::testing::WriteFile(db, garbage);
    // The dialog recorder belongs to the fixture and outlives a pass; without clearing it the
    // count of one dialog below would fail in the second pass.
    dialogs_.shown.clear();
    dialogs_.answer = agree ? QMessageBox::Yes : QMessageBox::No;

    auto app = make();
    // Carries the first error text from the recorder to the test. Declared before the recorder, so
    // it still exists while the recorder is being destroyed.
    std::promise<std::string> trouble;
    history::RecorderOptions opts;
    opts.Path = db.string();
    opts.OnTrouble = [&, said = false](const base::Error& err) mutable {
      // A promise throws when it is set twice, so `said` lets no later call through. The flag
      // lives in the lambda itself, which is why that is mutable.
      if (!said && err) trouble.set_value(err.Text());
      said = true;
    };
    history::Recorder rec(opts);  // goes before the App: its thread posts there
    app->History()->SetRecorder(&rec);
    app->Show();
    // Blocks this thread without running its event loop, so the error has to come from the
    // recorder's own thread.
    const std::string reason = trouble.get_future().get();

    // The test has taken OnTrouble for itself, so it hands the reason to the window by hand. The
    // question is answered with `dialogs_.answer`.
    app->History()->ShowTrouble(reason, true);
    auto* banner = app->MainWindow()->findChild<QLabel*>("historyBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text().toStdString(), "History is not being kept: " + reason);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].title, "History cannot be read");
    EXPECT_THAT(dialogs_.shown[0].text.toStdString(), HasSubstr("Nothing is deleted."));

    if (agree) {
      // Moved aside whole, a fresh database in its place.
      rec.FlushAndWait();
      // The end of the new name is not fixed, so the file is looked for by its prefix. Exactly one
      // match means that it was moved once.
      std::vector<fs::path> moved;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().starts_with("history.sqlite3.corrupt-")) {
          moved.push_back(e.path());
        }
      }
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(korbo::testing::ReadFile(moved[0]), garbage);
      EXPECT_NE(korbo::testing::ReadFile(db), garbage);
    } else {
      // After a refusal the file must still hold the same bytes.
      EXPECT_EQ(korbo::testing::ReadFile(db), garbage);
    }
    // Asked once a run, however often it is reported.
    app->History()->ShowTrouble(reason, true);
    EXPECT_EQ(dialogs_.shown.size(), 1u);
    // An empty reason takes the banner away.
    app->History()->ShowTrouble("", false);
    EXPECT_FALSE(banner->isVisible());
    // The recorder is declared after the App and therefore destroyed first, so the App must let go
    // of the pointer before this scope ends.
    app->History()->SetRecorder(nullptr);
  }
}

TEST_F(AppHistoryTest, DetailsShowTheHistoryAndExportTheEvents) {
  const config::Router r = edge();
  history::RecorderOptions opts;
  opts.Path = (dir_.path() / "history.sqlite3").string();
  auto app = make();
  history::Recorder rec(opts);
  // Starts ten minutes back. The loop adds a minute before each use, so the rounds lie nine,
  // eight, seven and six minutes ago: two online, then two offline.
  history::Millis at = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       10 * 60'000;
  for (bool up : {true, true, false, false}) rec.Observe(round(r, up, at += 60'000));
  // The view reads what is stored, so all four rounds must be written before the details are
  // opened.
  rec.FlushAndWait();

  provider_.SetRows({rowOf(r, "Offline")});
  app->History()->SetRecorder(&rec);
  const fs::path csv = dir_.path() / "out" / "=edge.csv";
  // The chooser returns a path inside this directory, so it has to exist; the failing export
  // further down uses directories that do not.
  fs::create_directories(csv.parent_path());
  QString suggested;
  // Takes the place of a file dialog: keeps the name the window suggests and answers with the
  // test's own path.
  app->History()->SetExportPathChooser([&](const QString& s) {
    suggested = s;
    return QString::fromStdString(csv.string());
  });
  app->Show();
  auto* window = qobject_cast<MainWindow*>(app->MainWindow());
  window->ShowDetails(0);
  HistoryView* view = window->details()->history();
  // The value stays null until the history has been filled in, which happens while qWaitFor runs
  // the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->value("Offline since").isNull(); }, 10000));
  // Two of the four rounds were online, hence 50.
  EXPECT_THAT(view->value("Availability").toStdString(), StartsWith("50"));
  EXPECT_THAT(view->value("Recent changes").toStdString(), HasSubstr("Online → Offline"));
  const auto& cpu = view->figureChart(FigureChart::Figure::kCPU)->points();
  ASSERT_FALSE(cpu.empty());
  // The last point is from the second round, because the two offline rounds after it carry no CPU
  // load.
  EXPECT_EQ(cpu.back().second, 23.0);

  auto* exportButton = view->findChild<QPushButton*>("historyExport");
  ASSERT_NE(exportButton, nullptr);
  ASSERT_TRUE(exportButton->isEnabled());
  exportButton->click();
  EXPECT_THAT(suggested.toStdString(), HasSubstr("Branch office-history.csv"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(csv); }, 10000));
  const std::string text = korbo::testing::ReadFile(csv);
  EXPECT_THAT(text, StartsWith("time,router,from,to,reason,cpu_percent,memory_percent,"
                               "temperature_celsius\r\n"));
  // The first observation counts as a change from nothing: `from` is empty, `to` is online, and
  // the reason and the three figures are empty.
  EXPECT_THAT(text, HasSubstr(",Branch office,,online,,,,\r\n"));
  // Stops after the comma because the reason for going offline follows there.
  EXPECT_THAT(text, HasSubstr(",Branch office,online,offline,"));
  EXPECT_THAT(text, HasSubstr(",Branch office,,,,23,,\r\n"));  // a sample's CPU load
  // A successful export shows no dialog, so the one awaited below can only come from the failing
  // export.
  EXPECT_TRUE(dialogs_.shown.empty());

  // A file that cannot be written is said so, not passed over.
  app->History()->SetExportPathChooser(
      [&](const QString&) { return QString::fromStdString((dir_.path() / "no" / "such" / "x.csv").string()); });
  exportButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown.empty(); }, 10000));
  EXPECT_THAT(dialogs_.shown[0].text.toStdString(), HasSubstr("Cannot export the history to"));
  // As above, the recorder goes before the App and must be detached first.
  app->History()->SetRecorder(nullptr);
}

TEST_F(AppHistoryTest, TrayShowsTheWorstAndItsMenuActs) {
  const config::Router r = edge();
  provider_.SetRows({rowOf(r, "Online")});
  auto app = make();
  app->Show();
  TrayIcon* tray = app->Tray();
  ASSERT_NE(tray, nullptr);
  // Right already after Show, without waiting, since the provider had its row before that. The
  // later publication goes through the event loop and is waited for.
  EXPECT_EQ(tray->worst(), TrayIcon::Worst::kOnline);
  provider_.Publish({rowOf(r, "Offline")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray->worst() == TrayIcon::Worst::kOffline; }, 10000));
  EXPECT_EQ(tray->icon()->toolTip(), "Korbo — 0 online, 1 offline");

  // Finds menu entries by object name, so the test does not depend on their wording or order.
  auto action = [&](const char* name) { return tray->menu()->findChild<QAction*>(name); };
  action("trayRefresh")->trigger();
  EXPECT_EQ(provider_.refreshes(), 1);
  // Minimised first, so that the tray's show entry has something to undo.
  app->MainWindow()->showMinimized();
  action("trayShow")->trigger();
  EXPECT_FALSE(app->MainWindow()->isMinimized());
  action("trayQuit")->trigger();
  EXPECT_FALSE(app->MainWindow()->isVisible());
}

// Nothing waits between the click and the look at `saved_`, so the setting has to be saved while
// the click is being handled, without a separate confirmation.
TEST_F(AppHistoryTest, TheNotificationSettingIsSaved) {
  auto app = make();
  app->Show();
  app->ShowSettings();
  auto* check = app->SettingsWindow()->findChild<QCheckBox*>("notifyCheck");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(check->text(), "Notify when a router goes down or comes back");
  check->click();
  ASSERT_FALSE(saved_.empty());
  EXPECT_FALSE(saved_.back().NotifyOnStatusChange);
}

}  // namespace
}  // namespace korbo::ui
