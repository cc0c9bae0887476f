// The desktop program's side of alert delivery, against the simulator and a
// real webhook receiver: quiet hours hold the desktop notification back but
// not the webhook, a failed delivery shows in the main window, and the held
// alerts are summed up once the quiet hours are over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "alerts/receivers_test_util.h"
#include "app/controller.h"
#include "base/mutex.h"
#include "routersim/routersim.h"
#include "tests/support/testing.h"
#include "ui/app.h"

namespace korbo::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for the desktop's notification service and keeps the titles in order of arrival. The
// mutex is needed because the controller may notify from the engine's watcher thread as well as
// from the event thread.
class Notifications {
 public:
  // The returned function captures `this`, so the object must outlive the controller that holds
  // it; the test declares it before the controller for that reason.
  std::function<void(const std::string&, const std::string&)> Func() {
    return [this](const std::string& title, const std::string&) {
      base::MutexLock lock(mu_);
      titles_.push_back(title);
    };
  }
  std::vector<std::string> Titles() {
    base::MutexLock lock(mu_);
    return titles_;
  }

 private:
  base::Mutex mu_;
  std::vector<std::string> titles_ GUARDED_BY(mu_);
};

TEST(ControllerDelivery, QuietHoursHoldTheDesktopOnlyAndAFailedDeliveryShows) {
  auto receiver = alerts::testing::Receiver::Start("http_receiver.py", {"500"});
  ASSERT_TRUE(receiver);
  const korbo::testing::ClosedPort closedPort;
  const int closed = closedPort.port();
  auto sim = routersim::Simulator::Start({.Routers = {routersim::SampleRouter(0)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  korbo::testing::TempDir tmp;
  // With 3600 seconds between rounds, the service's own timer stays out of a test that allows 60
  // seconds per phase; the tick below asks for the rounds instead.
  korbo::testing::WriteFile(tmp.path() / "settings.json",
                            R"({"refresh_interval_seconds": 3600, "alerts": {
                                  "quiet_hours": {"from": "22:00", "to": "07:00"},
                                  "webhooks": [{"url": ")" +
                                receiver->url("http", "/hook") +
                                R"("}, {"url": "http://127.0.0.1:)" + std::to_string(closed) +
                                R"(/hook"}]}})");
  ASSERT_FALSE(sim.value->WriteRoutersJson((tmp.path() / "routers.json").string()));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  Notifications notifications;
  // 23:00 is minute 1380, inside quiet hours that run from 1320 across midnight to 420. Atomic,
  // since the gate may read the clock on any thread.
  std::atomic<int> minute{23 * 60};
  Options opts{.notify = notifications.Func(),
               .logf = [](std::string_view) {},
               .historyPath = "",
               .minuteOfDay = [&] { return minute.load(); }};
  opts.delivery.Backoff = {std::chrono::milliseconds(0)};
  auto made = Controller::New(qApp, &cfg.value, std::move(opts));
  ASSERT_TRUE(made.ok()) << made.err.Text();
  Controller& ctl = *made.value;

  int phase = 0;
  QLabel* banner = nullptr;
  QElapsedTimer phaseClock, refreshClock;
  phaseClock.start();
  refreshClock.start();
  auto online = [&] {
    auto s = ctl.service()->Snapshot();
    return !s.empty() && s[0].Online;
  };
  QTimer tick;
  // Steps through the scenario from inside Run's event loop. Run returns only when that loop ends,
  // so the time-out closes the window just as success does; otherwise a stuck phase would hang the
  // test.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (phaseClock.elapsed() > 60000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      ctl.ui()->MainWindow()->close();
      return;
    }
    if (refreshClock.elapsed() > 300) {
      refreshClock.restart();
      ctl.ui()->Refresh();
    }
    if (!banner) banner = ctl.ui()->MainWindow()->findChild<QLabel*>("deliveryBanner");
    switch (phase) {
      case 0:  // online first: no news
        if (online()) {
          EXPECT_FALSE(sim.value->Router(0).SetFaults({.Refuse = true}));
          ++phase;
          phaseClock.restart();
        }
        break;
      case 1:  // down at 23:00: both webhooks fail, the desktop waits
        // One line per failed channel: the newline shows that both webhooks have failed.
        // Visibility alone would let the test go on after the first.
        if (banner != nullptr && banner->isVisible() && banner->text().contains('\n')) {
          // Minute 480 is past the end at 420. The clock must move before NotifyHeld, which would
          // otherwise find the quiet hours still on and report nothing; calling it here avoids
          // waiting for Run's half-minute check.
          minute = 8 * 60;
          ctl.NotifyHeld();
          ++phase;
          ctl.ui()->MainWindow()->close();
        }
        break;
    }
  });
  tick.start(50);
  ctl.Run();

  // Phase 2 is reached only with a banner found, so stopping here otherwise keeps the lines below
  // from using a null pointer.
  ASSERT_EQ(phase, 2);
  const std::string channel = "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) + ")";
  const QStringList lines = banner->text().split('\n');
  ASSERT_EQ(lines.size(), 2) << banner->text().toStdString();
  EXPECT_EQ(lines[0].toStdString(), "Alert \"Router down: sim-0001\" not delivered to " + channel +
                                        ": HTTP/1.1 500 Internal Server Error");
  // Only the start is compared, because the reason for a failed connection is not fixed by this
  // test.
  EXPECT_THAT(lines[1].toStdString(),
              ::testing::StartsWith("Alert \"Router down: sim-0001\" not delivered to webhook 2 "
                                    "(127.0.0.1:" +
                                    std::to_string(closed) + "): "));
  EXPECT_EQ(receiver->Records().size(), 1u);
  // The exact list also proves that the "Router down" alert itself never reached the desktop.
  EXPECT_THAT(notifications.Titles(), ElementsAre("1 alert held during quiet hours"));
}

}  // namespace
}  // namespace korbo::app
