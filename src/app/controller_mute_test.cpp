// Muting from the row menu, down to the engine and back to the row's mark:
// the real controller, engine and window (offscreen), with no router checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <memory>

#include "app/controller.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_table_model.h"

namespace korbo::app {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr int kWait = 20000;  // ms; generous, never reached when it works

QString hhmm(system_clock::time_point t) {
  return QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
      .toString("HH:mm");
}

class ControllerMuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string list = "[";
    for (int i = 0; i < 6; ++i) {
      list += (i ? "," : "") + std::string(R"({"name": "r)") + std::to_string(i) +
              R"(", "address": "127.0.0.1", "port": 9})";
    }
    korbo::testing::WriteFile(tmp_.path() / "routers.json", list + "]");
    korbo::testing::WriteFile(tmp_.path() / "settings.json",
                              R"({"refresh_interval_seconds": 3600})");
    auto cfg = config::LoadFrom(tmp_.str());
    ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
    cfg_ = cfg.value;
    // In a maintenance window now: from half an hour ago to half an hour on,
    // every day, in local time.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(system_clock::to_time_t(now_));
    const int minute = local.time().hour() * 60 + local.time().minute();
    cfg_.Routers[5].Maintenance = {
        {.From = (minute + 1440 - 30) % 1440, .To = (minute + 30) % 1440}};
    maintenanceEnd_ = system_clock::from_time_t(
        local.addSecs(30 * 60 - local.time().second()).toSecsSinceEpoch());

    Options opts{.logf = [](std::string_view) {}, .historyPath = "", .mutesPath = ""};
    opts.now = [this] { return now_; };
    auto made = Controller::New(qApp, &cfg_, std::move(opts));
    ASSERT_TRUE(made.ok()) << made.err.Text();
    ctl_ = std::move(made.value);
    ctl_->ui()->Show();
    window_ = static_cast<ui::MainWindow*>(ctl_->ui()->MainWindow());
  }

  std::string key(int i) const { return cfg_.Routers[static_cast<size_t>(i)].Key(); }
  const rows::Row& row(int i) const { return ctl_->ui()->Model()->row(i); }
  QString tooltip(int i) const {
    auto* model = ctl_->ui()->Model();
    return model->data(model->index(i, ui::RouterTableModel::kRouter), Qt::ToolTipRole).toString();
  }
  // Triggers the row menu's action `name` for the row `i` (and the selection).
  void menuAction(int i, const char* name) {
    std::unique_ptr<QMenu> menu(window_->RowMenu(i, window_));
    auto* action = menu->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  }
  void select(std::initializer_list<int> rows) {
    QTableView* table = window_->table();
    table->clearSelection();
    for (int r : rows) {
      table->selectionModel()->select(table->model()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  korbo::testing::TempDir tmp_;
  config::Config cfg_;
  // The controller's clock stands still; the engine's runs on a second or so.
  const system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(system_clock::now());
  system_clock::time_point maintenanceEnd_;
  std::unique_ptr<Controller> ctl_;
  ui::MainWindow* window_ = nullptr;
};

// Each choice of the row menu mutes for its own time, from the controller's
// clock; the row shows it; unmuting ends it. A selection is muted together.
TEST_F(ControllerMuteTest, TheRowMenuMutesForTheChosenTimeAndMarksTheRow) {
  struct Case {
    std::vector<int> rows;
    const char* action;
    std::optional<system_clock::time_point> until;
  };
  const Case cases[] = {
      {{0, 1}, "muteHourAction", now_ + 1h},
      {{2}, "muteEightHoursAction", now_ + 8h},
      {{3}, "muteTomorrowAction", alerts::TomorrowMorning(now_)},
      {{4}, "muteUntilUnmutedAction", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    if (c.rows.size() > 1) select({c.rows[0], c.rows[1]});
    menuAction(c.rows[0], c.action);
    for (int r : c.rows) {
      const auto mute = ctl_->engine()->MuteOf(key(r));
      ASSERT_TRUE(mute.has_value()) << r;
      EXPECT_EQ(mute->Until, c.until);
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return row(r).Silenced.Why == rows::Silence::kMuted; }, kWait));
      EXPECT_EQ(row(r).Silenced.Until, c.until);
      const QString end = c.until ? hhmm(*c.until) : QString("you unmute them");
      EXPECT_THAT(
          tooltip(r).toStdString(),
          ::testing::MatchesRegex(".*\nAlerts muted until (tomorrow )?" + end.toStdString()));
    }
  }
  EXPECT_EQ(tooltip(5).toStdString().find("Alerts muted"), std::string::npos);
  EXPECT_THAT(tooltip(5).toStdString(),
              ::testing::MatchesRegex(".*\nAlerts held for maintenance until (tomorrow )?" +
                                      hhmm(maintenanceEnd_).toStdString()));
  EXPECT_EQ(row(5).Silenced.Until, maintenanceEnd_);

  // Unmute is offered for the muted routers only, and ends the mark.
  {
    std::unique_ptr<QMenu> menu(window_->RowMenu(5, window_));
    EXPECT_EQ(menu->findChild<QAction*>("unmuteAction"), nullptr)
        << "a maintenance window is no mute";
  }
  select({});
  menuAction(4, "unmuteAction");
  EXPECT_FALSE(ctl_->engine()->MuteOf(key(4)).has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(4).Silenced.Why == rows::Silence::kNone; }, kWait));
  EXPECT_EQ(tooltip(4).toStdString().find("Alerts"), std::string::npos);
  EXPECT_TRUE(ctl_->engine()->MuteOf(key(0)).has_value()) << "another router's mute holds";
}

// A mute that ends takes its mark with it, with no event but the time.
TEST_F(ControllerMuteTest, AMarkGoesWhenItsMuteEnds) {
  ASSERT_FALSE(ctl_->engine()->Mute({key(1)}, system_clock::now() + 300ms));
  ASSERT_TRUE(QTest::qWaitFor([&] { return row(1).Silenced.Why == rows::Silence::kMuted; }, kWait));
  EXPECT_TRUE(QTest::qWaitFor([&] { return row(1).Silenced.Why == rows::Silence::kNone; }, kWait));
}

}  // namespace
}  // namespace korbo::app
