// The controller end to end in one process: the real service, watcher and
// user interface (offscreen) against the in-process router simulator, with a
// recording notification service on a private D-Bus session bus (CTest runs
// this binary under dbus-run-session).
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/controller.h"
#include "base/mutex.h"
#include "config/config.h"
#include "routersim/routersim.h"
#include "rows/cause.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/notifier.h"
#include "ui/theme.h"

namespace {

using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace routersim = korbo::routersim;
namespace config = korbo::config;

// What main() gives the toolkit as the program's application id.
const QString kTestAppId = QStringLiteral("org.example.Korbo.Test");

struct NotifyCall {
  QString app, icon, summary, body, desktopEntry;
};

// Stands in for the desktop's notification daemon and records every call.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  std::vector<NotifyCall> calls;

 public slots:
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints, int) {
    calls.push_back({app, icon, summary, body, hints.value("desktop-entry").toString()});
    return static_cast<uint>(calls.size());
  }
};

// Puts a FakeNotifications on the bus under the desktop's name for its
// lifetime. The fake and its bus connection live for the whole process: Qt's
// D-Bus thread may still be looking at a registered object while the test
// thread would otherwise destroy it.
class NotificationService {
 public:
  NotificationService() : fake(shared().fake) {
    fake.calls.clear();
    registered_ =
        shared().registered && shared().bus.registerService("org.freedesktop.Notifications");
  }
  ~NotificationService() { shared().bus.unregisterService("org.freedesktop.Notifications"); }
  bool registered() const { return registered_; }
  FakeNotifications& fake;

  /// Makes the shared fake before anything else starts Qt's D-Bus thread, so
  /// that thread sees the fake whole.
  static void Prepare() { shared(); }

 private:
  struct Shared {
    Shared() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake")) {
      registered = bus.isConnected() && bus.registerObject("/org/freedesktop/Notifications", &fake,
                                                           QDBusConnection::ExportAllSlots);
    }
    FakeNotifications fake;
    QDBusConnection bus;
    bool registered = false;
  };
  // Reachable to the end, so not a leak; never destroyed, so never raced.
  static Shared& shared() {
    static Shared* s = new Shared;
    return *s;
  }
  bool registered_ = false;
};

class LogRecorder {
 public:
  korbo::base::LogFunc Func() {
    return [this](std::string_view line) {
      korbo::base::MutexLock lock(mu_);
      lines_.emplace_back(line);
    };
  }
  int Count(const std::string& line) {
    korbo::base::MutexLock lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  std::vector<std::string> Lines() {
    korbo::base::MutexLock lock(mu_);
    return lines_;
  }
  // The controller's own lines.
  std::vector<std::string> KorboLines() {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      if (l.rfind("Korbo: ", 0) == 0) out.push_back(l);
    }
    return out;
  }

 private:
  korbo::base::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

bool haveSessionBus() { return QDBusConnection::sessionBus().isConnected(); }

TEST(Notifier, WithoutAServiceTheTextIsLogged) {
  if (!haveSessionBus()) GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
  LogRecorder logs;
  korbo::ui::Notifier notifier(logs.Func());
  notifier.Notify("CPU high: core-ccr2004", "CPU load 95 % (threshold 90 %)");
  QElapsedTimer t;
  t.start();
  while (logs.Lines().size() < 2 && t.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(logs.Lines().size(), 2u);
  EXPECT_THAT(logs.Lines()[0], StartsWith("ui: cannot show notification: "));
  // The alert itself, whole, beside the reason.
  EXPECT_EQ(logs.Lines()[1], "alert: CPU high: core-ccr2004: CPU load 95 % (threshold 90 %)");
}

TEST(ControllerEndToEnd, ReloadsNotifiesOnceAndShutsDown) {
  if (!haveSessionBus()) GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());

  auto sim = routersim::Simulator::Start(
      {.Routers = {routersim::SampleRouter(0), routersim::SampleRouter(1)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  auto entries = sim.value->Entries();
  TempDir tmp;
  WriteFile(tmp.path() / "settings.json", R"({"refresh_interval_seconds": 5})");
  ASSERT_FALSE(routersim::WriteRoutersJson((tmp.path() / "routers.json").string(), {entries[0]}));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  LogRecorder logs;
  auto app = korbo::app::Controller::New(qApp, &cfg.value, {.logf = logs.Func()});
  ASSERT_TRUE(app.ok()) << app.err.Text();
  korbo::app::Controller& ctl = *app.value;

  // Steps of the scenario, advanced by a timer on the event thread.
  int phase = 0;
  int64_t connectionsAtNotice = 0;
  QElapsedTimer phaseClock, noticeClock;
  phaseClock.start();
  auto next = [&] {
    ++phase;
    phaseClock.restart();
  };
  auto rows = [&] { return ctl.rows()->Rows(); };
  auto banner = [&] { return ctl.ui()->MainWindow()->findChild<QWidget*>("configErrorBanner"); };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (phaseClock.elapsed() > 40000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      phase = -1;
      ctl.ui()->MainWindow()->close();
      tick.stop();
      return;
    }
    switch (phase) {
      case 0:  // the configured router is checked
        if (rows().size() == 1 && rows()[0].Status == "Online") {
          ASSERT_FALSE(
              routersim::WriteRoutersJson((tmp.path() / "routers.json").string(), entries));
          next();
        }
        break;
      case 1:  // the added router shows and is checked at once
        if (rows().size() == 2 && sim.value->Router(1).GetStats().Logins >= 1) {
          WriteFile(tmp.path() / "settings.json", "{\"refresh_interval_seconds\": ");
          next();
        }
        break;
      case 2:  // the broken file is reported
        if (!notifications.fake.calls.empty()) {
          connectionsAtNotice = sim.value->Router(0).GetStats().Connections;
          noticeClock.start();
          next();
        }
        break;
      case 3:  // routers keep being checked; no second notification
        if (sim.value->Router(0).GetStats().Connections > connectionsAtNotice &&
            noticeClock.elapsed() > 7000) {
          // The window says it too, until the files load again.
          EXPECT_TRUE(banner()->isVisible());
          EXPECT_THAT(banner()->findChild<QLabel*>("configErrorLabel")->text().toStdString(),
                      StartsWith("The configuration could not be reloaded: parse " +
                                 (tmp.path() / "settings.json").string() + ": "));
          WriteFile(tmp.path() / "settings.json", R"({"refresh_interval_seconds": 5})");
          next();
        }
        break;
      case 4:  // the mended file loads and the banner goes
        if (!banner()->isVisible()) {
          next();
          ctl.ui()->MainWindow()->close();
          tick.stop();
        }
        break;
    }
  });
  tick.start(100);
  ctl.Run();

  EXPECT_EQ(phase, 5);
  ASSERT_EQ(notifications.fake.calls.size(), 1u);
  EXPECT_EQ(notifications.fake.calls[0].app, "Korbo");
  // The program's one application id names its icon and desktop entry.
  EXPECT_EQ(notifications.fake.calls[0].icon, kTestAppId);
  EXPECT_EQ(notifications.fake.calls[0].desktopEntry, kTestAppId);
  EXPECT_EQ(notifications.fake.calls[0].summary, "Korbo configuration error");
  EXPECT_THAT(notifications.fake.calls[0].body.toStdString(),
              StartsWith("parse " + (tmp.path() / "settings.json").string() + ": "));
  EXPECT_EQ(ctl.TakeCancel(), nullptr) << "the run's token was cancelled and taken";
  EXPECT_EQ(logs.Count("monitor: stopped"), 1);
  EXPECT_EQ(ctl.Config().Routers.size(), 2u) << "the failed reload left the configuration";
  EXPECT_EQ(ctl.Config().Settings.RefreshIntervalSeconds, 5);
}

// A controller over a fresh configuration directory, logging to `logs`.
struct FreshController {
  TempDir tmp;
  LogRecorder logs;
  std::unique_ptr<korbo::app::Controller> app;

  // False (with a test failure) when it cannot be made.
  bool Make() {
    auto cfg = config::LoadFrom(tmp.str());
    EXPECT_TRUE(cfg.ok()) << cfg.err.Text();
    if (!cfg.ok()) return false;
    auto made = korbo::app::Controller::New(qApp, &cfg.value, {.logf = logs.Func()});
    EXPECT_TRUE(made.ok()) << made.err.Text();
    if (!made.ok()) return false;
    app = std::move(made.value);
    return true;
  }
};

TEST(ControllerEndToEnd, PersistSettingsLogsAndSwitchesTheProxy) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  auto& logs = fresh.logs;
  auto& tmp = fresh.tmp;

  config::Settings s = ctl.Config().Settings;
  s.Theme = "Dark";
  ASSERT_FALSE(ctl.PersistSettings(s));
  s.Proxy.Address = " 127.0.0.1 ";
  s.Proxy.Username = "bob";
  s.Proxy.Password = "hunter2";
  ASSERT_FALSE(ctl.PersistSettings(s));
  s.Proxy.Address = "";
  ASSERT_FALSE(ctl.PersistSettings(s));
  EXPECT_EQ(logs.KorboLines(), (std::vector<std::string>{
                              "Korbo: settings saved (theme=dark, refresh=30s)",
                              "Korbo: connections go through the proxy at 127.0.0.1:1080",
                              "Korbo: settings saved (theme=dark, refresh=30s)",
                              "Korbo: connections are made directly",
                              "Korbo: settings saved (theme=dark, refresh=30s)",
                          }));
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  auto back = config::LoadFrom(tmp.str());
  EXPECT_EQ(back.value.Settings.Theme, "dark");

  // A save that fails keeps the settings in force and logs no saved line;
  // what is in the file's place is left alone.
  std::filesystem::remove(tmp.path() / "settings.json");
  std::filesystem::create_directories(tmp.path() / "settings.json" / "x");
  s.RefreshIntervalSeconds = 60;
  auto err = ctl.PersistSettings(s);
  EXPECT_THAT(err.Text(), StartsWith("settings.json cannot be read: "));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "settings.json" / "x"));
  EXPECT_EQ(ctl.Config().Settings.RefreshIntervalSeconds, 60);
  EXPECT_EQ(logs.KorboLines().size(), 5u);
  for (const auto& line : logs.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("hunter2")));
}

// The proxy entries through the real widgets and the real controller: typing
// saves and dials nothing; a commit saves, logs and switches once.
TEST(ControllerEndToEnd, ProxyEditsAreSavedAndAppliedOncePerCommit) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  auto& logs = fresh.logs;
  auto& tmp = fresh.tmp;
  ctl.ui()->Show();
  ctl.ui()->ShowSettings();
  QWidget* window = ctl.ui()->SettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* address = window->findChild<QLineEdit*>("proxyAddressEntry");
  auto* port = window->findChild<QLineEdit*>("proxyPortEntry");
  auto* user = window->findChild<QLineEdit*>("proxyUsernameEntry");
  ASSERT_TRUE(address && port && user);
  auto saves = [&] { return logs.Count("Korbo: settings saved (theme=system, refresh=30s)"); };
  auto dialChanges = [&] { return logs.Count("monitor: connection mode changed (through a proxy: true)"); };
  auto onDisk = [&] { return config::LoadFrom(tmp.str()).value.Settings.Proxy; };

  port->setFocus();
  port->selectAll();
  QTest::keyClicks(port, "8080");
  EXPECT_EQ(saves(), 0);
  QTest::keyClick(port, Qt::Key_Return);
  EXPECT_EQ(saves(), 1);
  EXPECT_EQ(onDisk().Port, 8080);
  EXPECT_EQ(dialChanges(), 0) << "no address yet: still direct";

  address->setFocus();
  QTest::keyClicks(address, "socks.lan");
  EXPECT_EQ(saves(), 1);
  EXPECT_EQ(dialChanges(), 0);
  QTest::keyClick(address, Qt::Key_Tab);  // to the port: still in the group
  EXPECT_EQ(saves(), 1);
  window->findChild<QComboBox*>("themeSelect")->setFocus();
  EXPECT_EQ(saves(), 2);
  EXPECT_EQ(dialChanges(), 1);
  EXPECT_EQ(logs.Count("Korbo: connections go through the proxy at socks.lan:8080"), 1);
  EXPECT_EQ(onDisk().Address, "socks.lan");

  // Focus going to another window commits too.
  user->setFocus();
  QTest::keyClicks(user, "bob");
  ctl.ui()->MainWindow()->activateWindow();
  QElapsedTimer waited;
  waited.start();
  while (saves() < 3 && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(saves(), 3);
  EXPECT_EQ(onDisk().Username, "bob");
  EXPECT_EQ(dialChanges(), 2);
}

TEST(ControllerEndToEnd, ARouterGoingDownIsAnnouncedUnlessTurnedOff) {
  if (!haveSessionBus()) GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());

  auto sim = routersim::Simulator::Start({.Routers = {routersim::SampleRouter(0)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  routersim::SimRouter& router = sim.value->Router(0);
  TempDir tmp;
  WriteFile(tmp.path() / "settings.json", R"({"refresh_interval_seconds": 3600})");
  ASSERT_FALSE(sim.value->WriteRoutersJson((tmp.path() / "routers.json").string()));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  LogRecorder logs;
  auto app = korbo::app::Controller::New(
      qApp, &cfg.value,
      {.logf = logs.Func(), .historyPath = (tmp.path() / "state" / "history.sqlite3").string()});
  ASSERT_TRUE(app.ok()) << app.err.Text();
  korbo::app::Controller& ctl = *app.value;

  int phase = 0;
  int64_t connectionsAtOff = 0;
  QElapsedTimer phaseClock, refreshClock;
  phaseClock.start();
  refreshClock.start();
  auto next = [&] {
    ++phase;
    phaseClock.restart();
  };
  auto status = [&] {
    auto rows = ctl.rows()->Rows();
    return rows.empty() ? std::string() : rows[0].Status;
  };
  // Rounds on demand, about one a second: the interval is an hour.
  auto refresh = [&] {
    if (refreshClock.elapsed() < 1000) return;
    refreshClock.restart();
    ctl.ui()->Refresh();
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (phaseClock.elapsed() > 40000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      phase = -1;
      ctl.ui()->MainWindow()->close();
      return;
    }
    switch (phase) {
      case 0:  // online first: no news
        if (status() == "Online") {
          EXPECT_FALSE(router.SetFaults({.Refuse = true}));
          next();
        }
        break;
      case 1:  // down for two checks: one notification
        refresh();
        if (!notifications.fake.calls.empty()) {
          auto s = ctl.Config().Settings;
          s.NotifyOnStatusChange = false;
          EXPECT_FALSE(ctl.PersistSettings(s));
          EXPECT_FALSE(router.SetFaults({}));
          connectionsAtOff = router.GetStats().Connections;
          next();
        }
        break;
      case 2:  // back for several checks, with notifications turned off
        refresh();
        if (status() == "Online" && router.GetStats().Connections >= connectionsAtOff + 3) {
          next();
          ctl.ui()->MainWindow()->close();
        }
        break;
    }
  });
  tick.start(50);
  ctl.Run();

  EXPECT_EQ(phase, 3);
  ASSERT_EQ(notifications.fake.calls.size(), 1u);
  EXPECT_EQ(notifications.fake.calls[0].summary, "Router down: sim-0001");
  EXPECT_EQ(notifications.fake.calls[0].body.toStdString(),
            korbo::rows::Explain(korbo::rows::Cause::kRefused));
  EXPECT_THAT(korbo::testing::ReadFile(tmp.path() / "settings.json"),
              HasSubstr("\"notify_on_status_change\": false"));
}

// A simulated router's CPU load over its threshold for two checks reaches
// the desktop's notification service, and so does its recovery; a threshold
// saved from the settings measures the next checks without a restart.
TEST(ControllerEndToEnd, ACPUAlertAndItsRecoveryReachTheDesktop) {
  if (!haveSessionBus()) GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());

  auto sim = routersim::Simulator::Start({.Routers = {routersim::SampleRouter(0)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  routersim::SimRouter& router = sim.value->Router(0);
  auto setCPU = [&](int load) {
    router.Change([load](routersim::RouterDef& d) { d.CPULoad = load; });
  };
  setCPU(20);
  TempDir tmp;
  WriteFile(tmp.path() / "settings.json",
            R"({"refresh_interval_seconds": 3600, "alerts": {"cpu_percent": 80}})");
  ASSERT_FALSE(sim.value->WriteRoutersJson((tmp.path() / "routers.json").string()));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  LogRecorder logs;
  auto app = korbo::app::Controller::New(
      qApp, &cfg.value,
      {.logf = logs.Func(), .historyPath = (tmp.path() / "state" / "history.sqlite3").string()});
  ASSERT_TRUE(app.ok()) << app.err.Text();
  korbo::app::Controller& ctl = *app.value;

  int phase = 0;
  QElapsedTimer phaseClock, refreshClock;
  phaseClock.start();
  refreshClock.start();
  auto next = [&] {
    ++phase;
    phaseClock.restart();
  };
  auto status = [&] {
    auto rows = ctl.rows()->Rows();
    return rows.empty() ? std::string() : rows[0].Status;
  };
  auto calls = [&] { return notifications.fake.calls.size(); };
  auto refresh = [&] {
    if (refreshClock.elapsed() < 500) return;
    refreshClock.restart();
    ctl.ui()->Refresh();
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (phaseClock.elapsed() > 40000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      phase = -1;
      ctl.ui()->MainWindow()->close();
      return;
    }
    switch (phase) {
      case 0:  // online and calm: no news
        if (status() == "Online") {
          setCPU(97);
          next();
        }
        break;
      case 1:  // high for two checks: one notification
        refresh();
        if (calls() == 1) {
          setCPU(30);
          next();
        }
        break;
      case 2:  // below for two checks: the recovery
        refresh();
        if (calls() == 2) {
          auto s = ctl.Config().Settings;
          s.Alerts.CPUPercent = 25;
          EXPECT_FALSE(ctl.PersistSettings(s));
          next();
        }
        break;
      case 3:  // the same load over the lower threshold saved meanwhile
        refresh();
        if (calls() == 3) {
          next();
          ctl.ui()->MainWindow()->close();
        }
        break;
    }
  });
  tick.start(50);
  ctl.Run();

  EXPECT_EQ(phase, 4);
  ASSERT_EQ(calls(), 3u);
  const auto& got = notifications.fake.calls;
  EXPECT_EQ(got[0].summary, "CPU high: sim-0001");
  EXPECT_EQ(got[0].body, "CPU load 97 % (threshold 80 %)");
  EXPECT_EQ(got[1].summary, "CPU back to normal: sim-0001");
  EXPECT_THAT(got[1].body.toStdString(), ::testing::MatchesRegex("High for [0-9]+ s; now 30 %\\."));
  EXPECT_EQ(got[2].summary, "CPU high: sim-0001");
  EXPECT_EQ(got[2].body, "CPU load 30 % (threshold 25 %)");
  EXPECT_THAT(korbo::testing::ReadFile(tmp.path() / "settings.json"),
              HasSubstr("\"cpu_percent\": 25"));
}

TEST(ControllerEndToEnd, RoutersSavedFromTheWindowAreAppliedOnce) {
  auto sim = routersim::Simulator::Start(
      {.Routers = {routersim::SampleRouter(0), routersim::SampleRouter(1)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  auto entries = sim.value->Entries();
  TempDir tmp;
  ASSERT_FALSE(routersim::WriteRoutersJson((tmp.path() / "routers.json").string(), {entries[0]}));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  LogRecorder logs;
  auto app = korbo::app::Controller::New(
      qApp, &cfg.value,
      {.watchInterval = std::chrono::milliseconds(100), .logf = logs.Func(), .historyPath = ""});
  ASSERT_TRUE(app.ok()) << app.err.Text();
  korbo::app::Controller& ctl = *app.value;
  const std::string replaced = "monitor: router list replaced with 2 router(s)";
  int phase = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (clock.elapsed() > 40000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      ctl.ui()->MainWindow()->close();
      return;
    }
    auto rows = ctl.rows()->Rows();
    switch (phase) {
      case 0:  // the watcher is running and the first router is checked
        if (rows.size() == 1 && rows[0].Status == "Online") {
          EXPECT_FALSE(ctl.SaveRouters({entries[0]}, entries));
          clock.restart();
          phase = 1;
        }
        break;
      case 1:  // in force at once, checked, and not applied again by the watcher
        if (rows.size() == 2 && rows[1].Status == "Online" && clock.elapsed() > 2000) {
          phase = 2;
          ctl.ui()->MainWindow()->close();
        }
        break;
    }
  });
  tick.start(50);
  ctl.Run();
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(logs.Count(replaced), 1);
  EXPECT_EQ(logs.Count("Korbo: routers.json saved (2 routers)"), 1);
  auto now = config::LoadFrom(tmp.str());
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now.value.Routers, entries);
}

// The settings window of a controller, driven as a user drives it.
struct SettingsWindowDriver {
  korbo::app::Controller& ctl;
  QWidget* window = nullptr;

  bool Open() {
    ctl.ui()->Show();
    ctl.ui()->ShowSettings();
    window = ctl.ui()->SettingsWindow();
    return window != nullptr && QTest::qWaitForWindowActive(window);
  }
  template <class W>
  W* Find(const char* name) {
    W* w = window->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Chooses `label` in the select's popup with the mouse.
  void Choose(const char* selectName, const QString& label) {
    auto* combo = Find<QComboBox>(selectName);
    int index = combo->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY(view->isVisible());
    QRect r = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTRY_VERIFY(!view->isVisible());
  }
  QString Shown(const char* selectName) { return Find<QComboBox>(selectName)->currentText(); }
  // The message about the last save, or "" when none is shown.
  std::string Trouble() {
    if (!Find<QWidget>("settingsSaveTrouble")->isVisible()) return "";
    return Find<QLabel>("settingsSaveTroubleLabel")->text().toStdString();
  }
  void Reload() { QTest::mouseClick(Find<QPushButton>("reloadSettingsButton"), Qt::LeftButton); }
};

// Runs what other threads posted to the event thread so far.
void drainPosts() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(ControllerEndToEnd, AHandEditNotYetReloadedIsNotOverwrittenByTheWindow) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  SettingsWindowDriver ui{ctl};
  ASSERT_TRUE(ui.Open());
  const auto file = fresh.tmp.path() / "settings.json";
  const std::string edit = R"({"refresh_interval_seconds": 900, "connect_timeout_seconds": 9})";

  // Edited by hand, then changed in the window before the watcher reloads.
  WriteFile(file, edit);
  ui.Choose("themeSelect", "Dark");
  EXPECT_EQ(korbo::testing::ReadFile(file), edit);
  EXPECT_EQ(ui.Trouble(), "settings.json was changed outside Korbo");
  EXPECT_TRUE(ui.Find<QPushButton>("reloadSettingsButton")->isVisible());
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark") << "the change is in force";
  EXPECT_EQ(ctl.Config().Settings.RefreshIntervalSeconds, 30);

  // The watcher's reload leaves the window's settings in force; a further
  // change is refused too, and still in force.
  ctl.ReloadFiles();
  drainPosts();
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  EXPECT_EQ(ui.Shown("themeSelect"), "Dark");
  ui.Choose("intervalSelect", "5 minutes");
  EXPECT_EQ(korbo::testing::ReadFile(file), edit);
  EXPECT_EQ(ctl.service()->Interval(), std::chrono::seconds(300));
  EXPECT_EQ(ui.Trouble(), "settings.json was changed outside Korbo");

  // Reload puts the file in force and the controls show it.
  ui.Reload();
  EXPECT_EQ(ui.Trouble(), "");
  EXPECT_EQ(ctl.Config().Settings, config::LoadSettings(file.string()).value);
  EXPECT_EQ(ctl.Config().Settings.ConnectTimeoutSeconds, 9);
  EXPECT_EQ(ctl.service()->Interval(), std::chrono::seconds(900));
  EXPECT_EQ(ui.Shown("themeSelect"), "System");
  EXPECT_EQ(ui.Shown("intervalSelect"), "15 minutes");
  EXPECT_EQ(fresh.logs.Count("Korbo: settings.json reloaded"), 1);

  // Saves go through again, over the file as reloaded.
  ui.Choose("themeSelect", "Light");
  EXPECT_EQ(ui.Trouble(), "");
  auto onDisk = config::LoadSettings(file.string());
  EXPECT_EQ(onDisk.value.Theme, "light");
  EXPECT_EQ(onDisk.value.RefreshIntervalSeconds, 900);
}

TEST(ControllerEndToEnd, AHandEditAfterAWindowChangeReloadsNormally) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  SettingsWindowDriver ui{ctl};
  ASSERT_TRUE(ui.Open());
  const auto file = fresh.tmp.path() / "settings.json";

  ui.Choose("themeSelect", "Dark");
  EXPECT_EQ(config::LoadSettings(file.string()).value.Theme, "dark");
  WriteFile(file, R"({"theme": "light", "refresh_interval_seconds": 900})");
  ctl.ReloadFiles();  // the watcher's step
  drainPosts();
  EXPECT_EQ(ctl.Config().Settings.Theme, "light");
  EXPECT_EQ(ctl.service()->Interval(), std::chrono::seconds(900));
  EXPECT_EQ(ui.Shown("themeSelect"), "Light");
  EXPECT_EQ(ui.Shown("intervalSelect"), "15 minutes");
  EXPECT_EQ(ui.Trouble(), "");

  // The edit is what the next save is measured against.
  ui.Choose("themeSelect", "Dark");
  EXPECT_EQ(ui.Trouble(), "");
  auto onDisk = config::LoadSettings(file.string());
  EXPECT_EQ(onDisk.value.Theme, "dark");
  EXPECT_EQ(onDisk.value.RefreshIntervalSeconds, 900);
}

TEST(ControllerEndToEnd, ASettingsFileThatDoesNotParseIsNeverOverwritten) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  SettingsWindowDriver ui{ctl};
  ASSERT_TRUE(ui.Open());
  const auto file = fresh.tmp.path() / "settings.json";
  const std::string broken = R"({"theme": "light", "refresh_interval_seconds": )";
  WriteFile(file, broken);
  // The reason as a load of the directory gives it: "parse <path>: ...".
  const std::string reason = config::LoadFrom(fresh.tmp.str()).err.Text();
  ASSERT_THAT(reason, StartsWith("parse " + file.string() + ": "));

  ui.Choose("themeSelect", "Dark");
  EXPECT_EQ(korbo::testing::ReadFile(file), broken);
  EXPECT_EQ(ui.Trouble(), "settings.json cannot be read: " + reason);
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  EXPECT_EQ(korbo::ui::VariantOf(QApplication::palette()), korbo::ui::Variant::kDark);

  // Reload of a file still broken changes nothing and says so.
  ui.Reload();
  EXPECT_EQ(ui.Trouble(), "settings.json cannot be read: " + reason);
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  EXPECT_EQ(korbo::testing::ReadFile(file), broken);

  // Mended by hand, then reloaded: in force, and the message goes.
  WriteFile(file, R"({"theme": "light", "refresh_interval_seconds": 120})");
  ui.Reload();
  EXPECT_EQ(ui.Trouble(), "");
  EXPECT_EQ(ctl.Config().Settings.Theme, "light");
  EXPECT_EQ(ui.Shown("intervalSelect"), "2 minutes");
  EXPECT_EQ(korbo::ui::VariantOf(QApplication::palette()), korbo::ui::Variant::kLight);
}

// The watcher reads the files, the window saves, then the watcher's read is
// applied: the read is older than the save and must not undo it. The steps
// run in that order on one thread, so the race is the same every time.
TEST(ControllerEndToEnd, AReadOlderThanASaveNeverUndoesIt) {
  FreshController fresh;
  ASSERT_TRUE(fresh.Make());
  auto& ctl = *fresh.app;
  SettingsWindowDriver ui{ctl};
  ASSERT_TRUE(ui.Open());
  using korbo::app::Origin;
  auto readNow = [&] {
    korbo::app::Change c{.generation = ctl.NextGeneration(), .origin = Origin::kRead};
    auto loaded = config::LoadFrom(fresh.tmp.str());
    EXPECT_TRUE(loaded.ok()) << loaded.err.Text();
    c.routers = loaded.value.Routers;
    c.settings = loaded.value.Settings;
    return c;
  };

  // Settings.
  korbo::app::Change read = readNow();
  ui.Choose("themeSelect", "Dark");
  ctl.Apply(read);
  drainPosts();
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  EXPECT_EQ(ui.Shown("themeSelect"), "Dark");
  EXPECT_EQ(korbo::ui::VariantOf(QApplication::palette()), korbo::ui::Variant::kDark);

  // Routers.
  config::Router r{.Name = "lab", .Address = "127.0.0.1", .Port = 1};
  read = readNow();
  ASSERT_FALSE(ctl.SaveRouters({}, {r}));
  ctl.Apply(read);
  drainPosts();
  EXPECT_EQ(ctl.Config().Routers, std::vector<config::Router>{r});
  EXPECT_EQ(ctl.rows()->Rows().size(), 1u);

  // Each file is its own: an older read still brings a hand edit of the
  // routers when only the settings were saved since.
  config::Router hand = r;
  hand.Name = "edited by hand";
  ASSERT_FALSE(
      korbo::routersim::WriteRoutersJson((fresh.tmp.path() / "routers.json").string(), {hand}));
  read = readNow();
  ui.Choose("themeSelect", "Light");
  ctl.Apply(read);
  drainPosts();
  EXPECT_EQ(ctl.Config().Routers, std::vector<config::Router>{hand});
  EXPECT_EQ(ctl.Config().Settings.Theme, "light");
  EXPECT_EQ(ui.Shown("themeSelect"), "Light");

  // A read that began after the save is applied.
  WriteFile(fresh.tmp.path() / "settings.json", R"({"theme": "dark"})");
  read = readNow();
  ctl.Apply(read);
  drainPosts();
  EXPECT_EQ(ctl.Config().Settings.Theme, "dark");
  EXPECT_EQ(ui.Shown("themeSelect"), "Dark");
}

// connect_timeout_seconds edited by hand while the watcher runs: the next
// check of a router that never answers ends at the new time-out, not at the
// one Korbo started with.
TEST(ControllerEndToEnd, AHandEditedConnectTimeoutAppliesWhileRunning) {
  auto sim = routersim::Simulator::Start({.Routers = {routersim::SampleRouter(0)}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  routersim::SimRouter& router = sim.value->Router(0);
  TempDir tmp;
  const auto file = tmp.path() / "settings.json";
  WriteFile(file, R"({"refresh_interval_seconds": 3600, "connect_timeout_seconds": 120})");
  ASSERT_FALSE(sim.value->WriteRoutersJson((tmp.path() / "routers.json").string()));
  auto cfg = config::LoadFrom(tmp.str());
  ASSERT_TRUE(cfg.ok()) << cfg.err.Text();

  LogRecorder logs;
  auto app = korbo::app::Controller::New(
      qApp, &cfg.value,
      {.watchInterval = std::chrono::milliseconds(100), .logf = logs.Func(), .historyPath = ""});
  ASSERT_TRUE(app.ok()) << app.err.Text();
  korbo::app::Controller& ctl = *app.value;

  int phase = 0;
  qint64 failedAfterMs = -1;
  korbo::rows::Row failed;
  QElapsedTimer phaseClock, refreshClock;
  phaseClock.start();
  refreshClock.start();
  auto next = [&] {
    ++phase;
    phaseClock.restart();
  };
  auto row = [&] {
    auto rows = ctl.rows()->Rows();
    return rows.empty() ? korbo::rows::Row{} : rows[0];
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // Far below the 120 s the run started with, far above the new 1 s.
    if (phaseClock.elapsed() > 60000) {
      ADD_FAILURE() << "stuck in phase " << phase;
      phase = -1;
      ctl.ui()->MainWindow()->close();
      return;
    }
    switch (phase) {
      case 0:  // checked once with the time-out the run started with
        if (row().Status == "Online") {
          WriteFile(file, R"({"refresh_interval_seconds": 3600, "connect_timeout_seconds": 1})");
          next();
        }
        break;
      case 1:  // the watcher has put the edit in force
        if (ctl.Config().Settings.ConnectTimeoutSeconds == 1) {
          EXPECT_FALSE(router.SetFaults({.Hang = true}));
          next();
        }
        break;
      case 2:  // rounds on demand (the interval is an hour) until one fails
        if (phaseClock.elapsed() > 500 && refreshClock.elapsed() > 1000) {
          refreshClock.restart();
          ctl.ui()->Refresh();
        }
        if (row().Status == "Offline") {
          failedAfterMs = phaseClock.elapsed();
          failed = row();
          next();
          ctl.ui()->MainWindow()->close();
        }
        break;
    }
  });
  tick.start(50);
  ctl.Run();

  ASSERT_EQ(phase, 3);
  EXPECT_EQ(failed.Why, korbo::rows::Cause::kTimeout) << failed.Error;
  EXPECT_LT(failedAfterMs, 60000);
}

TEST(ControllerEndToEnd, NewRejectsMissingParts) {
  config::Config cfg;
  EXPECT_EQ(korbo::app::Controller::New(nullptr, &cfg).err.Text(),
            "app: toolkit application is missing");
  EXPECT_EQ(korbo::app::Controller::New(qApp, nullptr).err.Text(), "app: configuration is nil");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(kTestAppId);
  NotificationService::Prepare();
  Q_INIT_RESOURCE(resources);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "controller_e2e_test.moc"
