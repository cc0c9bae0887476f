// Writes PNGs of the windows for docs/screenshots when KORBO_SCREENSHOT_DIR
// is set (run under Xvfb); skipped otherwise.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/check_outcome.h"
#include "history/recorder.h"
#include "mikrotik/health_read.h"
#include "monitor/service.h"
#include "routersim/routersim.h"
#include "rows/provider.h"
#include "tests/support/fake_status_provider.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/history_controller.h"
#include "ui/history_view.h"
#include "ui/main_window.h"
#include "ui/router_details.h"
#include "ui/router_dialog.h"
#include "ui/router_list_editor.h"

namespace korbo::ui {
namespace {

// Used for the recorded history and, through Key(), for the row in sampleRows(), so that both
// refer to the same router.
config::Router zurichRouter() {
  config::Router r;
  r.Name = "Branch — Zürich";
  r.Address = "10.30.0.1";
  r.Port = 8728;
  return r;
}

// A day of checks every minute for the Zürich router: slow in the evening,
// down for a while at night, and down again since a quarter of an hour ago.
void recordADay(history::Recorder& rec) {
  using namespace std::chrono;
  // Taken once, so that the checks lie exactly one minute apart however long the recording takes.
  const auto now = system_clock::now();
  const config::Router r = zurichRouter();
  // m is the age of a check in minutes. Counting down from 1440 to 0 records the oldest first and
  // gives 1441 checks.
  for (int m = 24 * 60; m >= 0; --m) {
    monitor::Status s;
    s.Router = r;
    s.CheckedAt = now - minutes(m);
    // The bounds are exclusive: m from 541 to 579, 39 checks in a row. The periods go by age, so
    // where they fall on the clock depends on when the test runs.
    const bool night = m > 9 * 60 && m < 9 * 60 + 40;
    // The newest 16 checks, m from 15 to 0, are offline. Multiples of 97 add 14 single misses,
    // from m = 97 to 1358, none of them within the night.
    s.Online = !night && m > 15 && !(m % 97 == 0);
    s.Error = s.Online ? "" : "dial tcp 10.30.0.1:8728: i/o timeout";
    const int evening = (m > 4 * 60 && m < 7 * 60) ? 60 : 0;
    // The remainder gives a spread of 0 to 24 ms that is the same in each run: 20 to 44 ms
    // normally, 80 to 104 ms in the evening. For m = 301 it is 20 + 60 + 12 = 92.
    s.Latency = milliseconds(20 + evening + (m * 37) % 25);
    rec.Observe(monitor::Changes{1, {{0, s}}, true});
  }
  // Waits until the day is written, since the caller opens the history right afterwards.
  rec.FlushAndWait();
}

// The order matters: healthRows() takes Zürich by its index 2, and the Windows test repeats these
// six rows with i % 6.
std::vector<rows::Row> sampleRows() {
  // The last value is the shortened text for the table cell; the full error is set separately
  // below.
  rows::Row zurich{"Branch — Zürich", "10.30.0.1:8728", "Offline", "unknown", "unknown",
                   "mikrotik: connect to Branch — Zürich: r…"};
  // The same key as the router in recordADay(), which connects the row to its recorded day.
  zurich.Key = zurichRouter().Key();
  zurich.Host = "10.30.0.1";
  zurich.Port = 8728;
  zurich.Error =
      "mikrotik: connect to Branch — Zürich: routerosapi: device returned an error: invalid "
      "user name or password (6)";
  zurich.Why = rows::Cause::kLogin;
  zurich.Identity = "zrh-gw";
  zurich.CheckedAt = std::chrono::system_clock::now();
  zurich.Latency = std::chrono::milliseconds(38);
  // The rows cover the awkward layouts as well: an IPv6 address, a router without a name, and a
  // name too long for its column.
  return {
      {"Head office", "192.168.88.1:8728", "Online", "RB5009UG+S+", "7.15.3", "12d4h31m"},
      {"Warehouse", "10.20.0.1:8729", "Online", "hAP ax³", "7.16", "3h2m"},
      zurich,
      {"Backup link", "[fd00::1]:8728", "Checking", "unknown", "unknown",
       "Contacting router..."},
      {"", "172.16.5.1:8728", "Unknown", "unknown", "unknown", ""},
      {"Lab CCR with a very long name that will not fit its column", "10.99.0.1:8728", "Online",
       "CCR2004-16G-2S+PC", "7.14.2 (stable)", "98d23h59m"},
  };
}

// The counterpart of zurichRouter() for the health pictures: coreRow() takes its key and
// recordAHealthyDay() records under it.
config::Router coreRouter() {
  config::Router r;
  r.Name = "Core — CCR2004";
  r.Address = "10.10.0.1";
  r.Port = 8728;
  return r;
}

// Values are passed as text for numbers and states alike, such as "61" or "fail".
mikrotik::Sensor sensor(const char* name, mikrotik::SensorKind kind, const char* value) {
  return mikrotik::MakeSensor(name, kind, value);
}

// A router that read everything: load, memory, storage, sensors and updates.
rows::Row healthRow(std::string name, std::string address, std::string model, std::string version,
                    std::string uptime, int64_t cpu, uint64_t totalMiB, uint64_t freeMiB,
                    std::vector<mikrotik::Sensor> sensors, std::string latest,
                    std::string channel = "stable") {
  // Name and address are moved, but model, version and uptime are copied because they are needed
  // again further down.
  rows::Row r{std::move(name), std::move(address), "Online", model, version, uptime};
  // The last known values equal the current ones, as for a router whose latest check succeeded.
  r.LastStatus = "Online";
  r.LastModel = r.Model;
  r.LastVersion = r.Version;
  r.Uptime = uptime;
  r.CheckedAt = std::chrono::system_clock::now();
  r.Latency = std::chrono::milliseconds(24);
  r.Board = model;
  // Cuts the channel off: "7.15.3 (stable)" becomes "7.15.3". Without a space find() returns npos,
  // and the whole version stays.
  const std::string installed = version.substr(0, version.find(' '));
  // Equal values mean that no firmware upgrade is due; a caller that wants one overwrites
  // UpgradeFirmware, as coreRow() does.
  r.Firmware = r.UpgradeFirmware = installed;
  mikrotik::Health& h = r.Health;
  h.CPULoad = cpu;
  h.CPUCount = 4;
  // A shift by 20 turns MiB into bytes: 4096 becomes 4294967296, which no longer fits in 32 bits,
  // hence the 64-bit parameters.
  h.TotalMemory = totalMiB << 20;
  h.FreeMemory = freeMiB << 20;
  h.TotalHDD = uint64_t{128} << 20;
  h.FreeHDD = uint64_t{83} << 20;
  h.BadBlocks = 0;
  h.Sensors = std::move(sensors);
  h.InstalledVersion = installed;
  // An update is due when this differs from the installed version, as with 7.16.2 against 7.15.3
  // for the core router.
  h.LatestVersion = std::move(latest);
  h.Channel = std::move(channel);
  return r;
}

// The core router: hot, a power supply failed, RouterOS and firmware behind.
rows::Row coreRow() {
  using K = mikrotik::SensorKind;
  rows::Row r = healthRow(
      "Core — CCR2004", "10.10.0.1:8728", "CCR2004-1G-12S+2XS", "7.15.3 (stable)", "41d7h12m", 37,
      4096, 3010,
      {sensor("cpu-temperature", K::kTemperature, "61"),
       sensor("board-temperature1", K::kTemperature, "43"), sensor("fan1-speed", K::kFan, "4920"),
       sensor("fan2-speed", K::kFan, "4875"), sensor("psu1-state", K::kState, "ok"),
       sensor("psu2-state", K::kState, "fail"), sensor("psu1-voltage", K::kVoltage, "12.1"),
       sensor("psu2-voltage", K::kVoltage, "0.3")},
      "7.16.2");
  // Has to be the key of the router that recordAHealthyDay() uses, or the details would not find
  // that day.
  r.Key = coreRouter().Key();
  r.Host = "10.10.0.1";
  r.Port = 8728;
  r.Identity = "core-ccr";
  r.Architecture = "arm64";
  r.CPU = "ARM64";
  // Replaces the equal pair set by healthRow(), so that the firmware is behind as well.
  r.UpgradeFirmware = "7.16.2";
  return r;
}

// coreRow() comes second on purpose: the Health test selects row 1 and opens its details.
std::vector<rows::Row> healthRows() {
  using K = mikrotik::SensorKind;
  // Installed and latest are both 6.49.18, so this router has nothing to update although its major
  // version is older than the others'.
  rows::Row v6 = healthRow(
      "Shop — hEX PoE", "10.60.0.1:8728", "RB750UPr2", "6.49.18 (long-term)", "97d2h5m", 8, 64, 38,
      {sensor("voltage", K::kVoltage, "24.1"), sensor("temperature", K::kTemperature, "39"),
       sensor("poe-out-consumption", K::kPower, "4.2")},
      "6.49.18", "long-term");
  rows::Row chr = healthRow("Cloud CHR", "203.0.113.7:8729", "CHR", "7.18.2 (stable)", "6d1h", 3,
                            1024, 262, {}, "7.18.2");
  // A virtual router has no board firmware; together with the empty sensor list this row shows how
  // missing readings look.
  chr.Firmware = chr.UpgradeFirmware = "";
  // Reuses the offline row. sampleRows() leaves LastStatus unset, so it is added here.
  rows::Row zurich = sampleRows()[2];
  zurich.LastStatus = "Offline";
  return {
      healthRow(
          "Head office", "192.168.88.1:8728", "RB5009UG+S+", "7.16.2 (stable)", "12d4h31m", 7, 1024,
          652,
          {sensor("voltage", K::kVoltage, "24.2"), sensor("cpu-temperature", K::kTemperature, "48"),
           sensor("board-temperature1", K::kTemperature, "39")},
          "7.16.2"),
      coreRow(),
      healthRow("Warehouse", "10.20.0.1:8729", "C53UiG+5HPaxD2HPaxD", "7.16 (stable)", "3h2m", 92,
                1024, 388,
                {sensor("jack-voltage", K::kVoltage, "23.9"),
                 sensor("cpu-temperature", K::kTemperature, "72"),
                 sensor("switch-temperature", K::kTemperature, "54"),
                 sensor("fan1-speed", K::kFan, "3310")},
                "7.16.2"),
      chr,
      healthRow(
          "Mast — wAP outdoor", "10.70.0.1:8728", "RBwAPG-5HacD2HnD", "7.16.2 (stable)", "20d11h",
          12, 128, 80,
          {sensor("voltage", K::kVoltage, "23.8"), sensor("temperature", K::kTemperature, "-12"),
           sensor("board-temperature1", K::kTemperature, "-9")},
          "7.16.2"),
      v6,
      zurich,
  };
}

// A day of checks every minute for the core router, online but for ten
// minutes in the night: busy and warm in the evening, memory creeping up.
void recordAHealthyDay(history::Recorder& rec) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const config::Router r = coreRouter();
  // Oldest check first, one a minute, as in recordADay().
  for (int m = 24 * 60; m >= 0; --m) {
    monitor::Status s;
    s.Router = r;
    s.CheckedAt = now - minutes(m);
    // Nine checks fail, m from 549 down to 541; the online checks on either side, at 550 and 540,
    // are the ten minutes apart.
    s.Online = !(m > 9 * 60 && m < 9 * 60 + 10);
    s.Error = s.Online ? "" : "dial tcp 10.10.0.1:8728: i/o timeout";
    const bool evening = m > 4 * 60 && m < 7 * 60;
    // 18 to 37 ms, and 48 to 67 ms in the evening.
    s.Latency = milliseconds(18 + (evening ? 30 : 0) + (m * 37) % 20);
    // Only a check that reached the router carries readings, so the figures have a gap where the
    // router was offline.
    if (s.Online) {
      mikrotik::Health& h = s.Info.Health;
      // 15 to 34 percent, and 70 to 89 in the evening, so the sum stays below 100.
      h.CPULoad = (evening ? 70 : 15) + (m * 13) % 20;
      h.TotalMemory = uint64_t{4096} << 20;
      // Falls by 1 MiB every three minutes, from 3400 MiB at m = 1440 to 3400 - 480 = 2920 MiB at
      // m = 0. As m is at most 1440, the difference is not negative and the cast cannot wrap.
      h.FreeMemory = (uint64_t{3400} - static_cast<uint64_t>(24 * 60 - m) / 3) << 20;
      // 52 to 56 degrees, and 63 to 67 in the evening. The temporary string lives until the call
      // to sensor() is over.
      h.Sensors = std::vector<mikrotik::Sensor>{
          sensor("cpu-temperature", mikrotik::SensorKind::kTemperature,
                 std::to_string((evening ? 63 : 52) + (m * 7) % 5).c_str())};
    }
    rec.Observe(monitor::Changes{1, {{0, s}}, true});
  }
  // The readings must be stored before the details ask for them.
  rec.FlushAndWait();
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qEnvironmentVariable("KORBO_SCREENSHOT_DIR");
    // GTEST_SKIP returns from SetUp, and a skip there keeps the test body from running, so dir_ is
    // not empty in any test.
    if (dir_.isEmpty()) GTEST_SKIP() << "KORBO_SCREENSHOT_DIR is not set";
    // Creates missing parent directories too and accepts a directory that is already there.
    QDir().mkpath(dir_);
  }
  // Lets pending events and 200 ms pass so that layout and painting settle before the grab. A
  // failed ASSERT leaves only this function; the calling test goes on with its next picture.
  void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    QTest::qWait(200);
    ASSERT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
  }
  QString dir_;
};

TEST_F(Screenshots, Windows) {
  // Each theme gets its own provider, configuration and App, so nothing changed for one set of
  // pictures carries over to the other.
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(sampleRows());
    // Declared before the App, which is given pointers to the provider and to this, so both
    // outlive it.
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    cfg.Settings.Proxy = {.Address = "socks.lan", .Port = 1080, .Username = "alex",
                          .Password = "secret"};
    // The callback for the settings returns an empty error, which counts as success, and writes
    // nothing.
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    save(app->MainWindow(), QString("main-%1").arg(theme));

    app->ShowSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->SettingsWindow()));
    save(app->SettingsWindow(), QString("settings-%1").arg(theme));
    // 70000 lies above 65535, the highest port, and brings up the page's error. The valid value is
    // put back so that the error is gone from the later pictures.
    auto* port = app->SettingsWindow()->findChild<QLineEdit*>("proxyPortEntry");
    port->setText("70000");
    save(app->SettingsWindow(), QString("settings-invalid-port-%1").arg(theme));
    port->setText("1080");

    // The Alerts page with a webhook and e-mail, then a narrow window.
    QWidget* settings = app->SettingsWindow();
    // A copy, so that cfg keeps the settings without alerts.
    config::Config withAlerts = cfg;
    // Minutes since midnight, 1320 and 420. The start is later than the end, so the span runs over
    // midnight.
    withAlerts.Settings.Alerts.QuietHours = config::QuietHours{22 * 60, 7 * 60};
    withAlerts.Settings.Alerts.Webhooks = {
        {.URL = "https://ntfy.example.net/routers", .Format = config::WebhookFormat::kText}};
    withAlerts.Settings.Alerts.Email = {.Server = "smtp.example.net",
                                       .Username = "korbo",
                                       .Password = "secret",
                                       .From = "korbo@example.net",
                                       .To = {"noc@example.net"}};
    app->ApplyConfig(&withAlerts);
    // Replaces the sending with an answer given at once: no alert leaves the machine, and the
    // picture has one success and one failure.
    app->Settings()->SetSendTest([](const config::Alerts&, auto done) {
      done({{"webhook 1 (ntfy.example.net)", true, "HTTP/1.1 200 OK"},
            {"e-mail (smtp.example.net)", false, "535 5.7.8 Authentication credentials invalid"}});
    });
    settings->findChild<QTabWidget*>("settingsPages")->setCurrentIndex(1);
    save(settings, QString("settings-alerts-%1").arg(theme));
    QTest::mouseClick(settings->findChild<QPushButton*>("sendTestAlertButton"), Qt::LeftButton);
    save(settings, QString("settings-alerts-test-%1").arg(theme));
    // Remembered because the narrow picture changes the width and the full size is wanted again
    // afterwards.
    const QSize full = settings->size();
    settings->resize(settings->minimumWidth(), full.height());
    save(settings, QString("settings-alerts-narrow-%1").arg(theme));
    settings->resize(full);
    settings->findChild<QTabWidget*>("settingsPages")->setCurrentIndex(0);

    // Sorted by version, filtered, the details of the offline router open.
    auto* window = static_cast<MainWindow*>(app->MainWindow());
    window->resize(1000, 520);
    window->table()->horizontalHeader()->setSortIndicator(RouterTableModel::kVersion,
                                                          Qt::AscendingOrder);
    // "10." occurs in the addresses of the Warehouse, Zürich and Lab rows and in none of the
    // others.
    window->findChild<QLineEdit*>("filterRouters")->setText("10.");
    window->ShowDetails(2);
    save(window, QString("main-details-%1").arg(theme));
    // The menu has the window as its parent and is owned here as well. Deleting it first is fine
    // in Qt, as it then leaves the parent's list of children.
    std::unique_ptr<QMenu> menu(window->RowMenu(2, window));
    // popup() returns at once, unlike exec(), so the open menu can be grabbed on the next line.
    menu->popup(window->mapToGlobal(QPoint(200, 150)));
    save(menu.get(), QString("row-menu-%1").arg(theme));
    menu->close();
    window->findChild<QLineEdit*>("filterRouters")->clear();
    window->details()->Dismiss();

    {
      // The details with a day of history.
      korbo::testing::TempDir state;
      // The recorder is declared after the temporary directory and so is destroyed before it,
      // while the database file still exists.
      history::RecorderOptions opts;
      opts.Path = (state.path() / "history.sqlite3").string();
      history::Recorder rec(opts);
      recordADay(rec);
      app->History()->SetRecorder(&rec);
      window->resize(1100, 760);
      // Opened again after SetRecorder(), since the details were dismissed before there was any
      // history to show.
      window->ShowDetails(2);
      HistoryView* view = window->details()->history();
      // The history arrives later, through the event loop; a filled "Availability" is the sign
      // that it is there, with ten seconds as the limit.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !view->value("Availability").isNull(); }, 10000));
      save(window, QString("main-history-%1").arg(theme));
      window->details()->Dismiss();
      // The App holds only a pointer to rec, so it must let go before the block ends and rec is
      // destroyed.
      app->History()->SetRecorder(nullptr);
    }

    std::vector<rows::Row> many;
    for (int i = 0; i < 200; ++i) {
      // The six samples in turn, renamed router-1 to router-200, so states and models stay mixed
      // down the long table.
      rows::Row r = sampleRows()[static_cast<size_t>(i % 6)];
      r.Name = "router-" + std::to_string(i + 1);
      many.push_back(r);
    }
    provider.SetRows(many);
    app->ApplyConfig(nullptr);
    // Section -1 takes the sort by version away and brings back the model's own order.
    window->table()->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    save(window, QString("main-200-%1").arg(theme));
    window->resize(780, 480);

    provider.SetRows({});
    app->ApplyConfig(nullptr);
    save(app->MainWindow(), QString("main-empty-%1").arg(theme));
  }
}

// The health columns, Memory and Updates shown from the header's menu; the
// details of a router with sensors and updates due, then its day of figures.
TEST_F(Screenshots, Health) {
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(healthRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Show();
    auto* window = static_cast<MainWindow*>(app->MainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->resize(1240, 330);
    QTableView* table = window->table();
    // Does directly what a user does in the header's menu; both columns are hidden otherwise.
    table->setColumnHidden(RouterTableModel::kMemory, false);
    table->setColumnHidden(RouterTableModel::kUpdates, false);
    for (int c : {RouterTableModel::kModel, RouterTableModel::kVersion, RouterTableModel::kUpdates})
      table->resizeColumnToContents(c);
    // The failed power supply and the router over its thresholds come up
    // with the offline one.
    auto* problemsFirst = window->findChild<QToolButton*>("problemsFirst");
    problemsFirst->setChecked(true);
    save(window, QString("main-health-%1").arg(theme));
    // Undone before the details are opened, so that row 1 is the core router again for
    // selectRow(1) and ShowDetails(1).
    problemsFirst->setChecked(false);

    korbo::testing::TempDir state;
    history::RecorderOptions opts;
    opts.Path = (state.path() / "history.sqlite3").string();
    history::Recorder rec(opts);
    recordAHealthyDay(rec);
    // Set before ShowDetails(), so that the panel finds the recorded day when it opens.
    app->History()->SetRecorder(&rec);
    table->setColumnHidden(RouterTableModel::kUpdates, true);
    window->resize(1180, 820);
    table->selectRow(1);
    window->ShowDetails(1);
    HistoryView* view = window->details()->history();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->value("Availability").isNull(); }, 10000));
    save(window, QString("details-health-%1").arg(theme));

    auto* scroll = window->details()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The panel is longer than the window, so its lower part needs a picture of its own. The
    // maximum is read after the history has filled the panel and settled its height.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    save(window, QString("history-health-%1").arg(theme));
    window->details()->Dismiss();
    // Detached while rec still exists; it is destroyed at the end of this pass, before the App
    // declared ahead of it.
    app->History()->SetRecorder(nullptr);
  }
}

// Routers that fail for different reasons, one of them being checked again.
std::vector<rows::Row> failingRows() {
  struct Failure {
    const char* name;
    const char* address;
    rows::Cause why;
    const char* error;
    // Left out in the list for a finished check; only "Shop 12" sets it.
    bool checking = false;
  };
  const Failure failures[] = {
      {"Branch — Zürich", "10.30.0.1:8728", rows::Cause::kLogin,
       "mikrotik: connect to Branch — Zürich: routerosapi: device returned an error: invalid user "
       "name or password (6)"},
      {"Depot", "10.40.0.1:8728", rows::Cause::kRefused,
       "mikrotik: connect to Depot: routerosapi: connect to 10.40.0.1:8728: dial tcp "
       "10.40.0.1:8728: connect: connection refused"},
      {"Shop 12", "10.50.0.1:8728", rows::Cause::kTimeout,
       "mikrotik: connect to Shop 12: routerosapi: read reply for /login: i/o timeout", true},
      {"Data centre", "dc-gw.example.net:8729", rows::Cause::kUntrustedCertificate,
       "mikrotik: connect to Data centre: routerosapi: TLS handshake with "
       "dc-gw.example.net:8729: tls: failed to verify certificate: self-signed certificate"},
      {"Lab", "10.99.0.1:8728", rows::Cause::kTlsToPlainPort,
       "mikrotik: connect to Lab: routerosapi: TLS handshake with 10.99.0.1:8728: context "
       "deadline exceeded"},
      {"Remote site", "172.16.9.1:8728", rows::Cause::kProxyLogin,
       "mikrotik: connect to Remote site: routerosapi: connect to 172.16.9.1:8728: socks5: proxy "
       "socks.lan:1080 refused the user name or password"},
  };
  // Two routers without a problem, so that the "Problems" filter has something to leave out.
  std::vector<rows::Row> out = {
      {"Head office", "192.168.88.1:8728", "Online", "RB5009UG+S+", "7.15.3", "12d4h31m"},
      {"Warehouse", "10.20.0.1:8729", "Online", "hAP ax³", "7.16", "3h2m"},
  };
  for (rows::Row& r : out) r.LastStatus = "Online";
  for (const Failure& f : failures) {
    rows::Row r{.Name = f.name, .Address = f.address, .Model = "unknown", .Version = "unknown"};
    r.Error = f.error;
    r.Why = f.why;
    // Also for the router being checked again: its Status says "Checking", while the last outcome
    // and its cause stay known.
    r.LastStatus = "Offline";
    r.CheckedAt = std::chrono::system_clock::now();
    r.Status = f.checking ? "Checking" : "Offline";
    // The same two texts the real conversion gives: a progress note while checking, otherwise the
    // error cut to 40 characters. The full error stays in r.Error.
    r.Detail = f.checking ? "Contacting router..." : rows::Shorten(r.Error, 40);
    out.push_back(r);
  }
  return out;
}

// The Reason column shown from the header's menu, the table filtered to the
// routers with problems.
TEST_F(Screenshots, TableReason) {
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(failingRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Show();
    auto* window = static_cast<MainWindow*>(app->MainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->resize(1000, 400);
    window->table()->setColumnHidden(RouterTableModel::kReason, false);
    // Chosen by its visible text, so this has to follow if the entry is renamed.
    window->findChild<QComboBox*>("statusFilter")->setCurrentText("Problems");
    save(window, QString("table-reason-%1").arg(theme));
  }
}

TEST_F(Screenshots, RouterDialog) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Password = "korbo-demo";
  // One simulator and one service serve both themes. They are declared outside the loop and so
  // outlive the windows that call them.
  auto sim = routersim::Simulator::Start({.Routers = {def}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  const config::Router entry = sim.value->Router(0).Entry();
  // Starts with an empty router list; the checks in this test come from the dialog, through
  // CheckOne.
  auto service = monitor::Service::New({}, std::chrono::hours(1), std::chrono::seconds(5), nullptr,
                                       nullptr, nullptr);
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(sampleRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Routers()->SetEditing(
        [](const std::vector<config::Router>&, const std::vector<config::Router>&) {
          // Accepts an edited list without storing it, so the dialog can be used with no
          // configuration file behind it.
          return base::Error{};
        },
        {}, [&](const config::Router& router, std::function<void(rows::CheckOutcome)> done) {
          return service->CheckOne(router, [done = std::move(done)](monitor::Status status) {
            done(app::CheckOutcomeOf(status));
          });
        });
    app->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    app->MainWindow()->findChild<QToolButton*>("addRouterButton")->click();
    // Gives null if the click opened no dialog, or one of another type, which the ASSERT below
    // catches.
    auto* d = qobject_cast<RouterDialog*>(app->Routers()->Dialog());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    // insert() replaces the selected text, so the field ends up with just the new value, whatever
    // it held before.
    auto set = [&](const char* name, const QString& text) {
      auto* e = d->findChild<QLineEdit*>(name);
      e->setFocus();
      e->selectAll();
      e->insert(text);
    };
    auto test = [&](const QString& shot) {
      d->findChild<QPushButton*>("routerTest")->click();
      auto* result = d->findChild<QLabel*>("testResult");
      // While the check runs the label shows neither sign of an end: success starts with
      // "Connected", and a failure has a line break between its explanation and the full error.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return result->text().startsWith("Connected") || result->text().contains('\n'); },
          10000));
      save(d, shot);
    };
    set("routerName", "Branch — Zürich");
    set("routerAddress", QString::fromStdString(entry.Address) + ":" +
                             QString::number(sim.value->Router(0).Port()));
    set("routerUsername", QString::fromStdString(entry.Username));
    set("routerPassword", "korbo-demo");
    // Host and port were entered together in the address field, with the port the simulator really
    // listens on.
    save(d, QString("router-dialog-%1").arg(theme));
    test(QString("router-dialog-tested-%1").arg(theme));
    set("routerPassword", "not-the-password");
    // The simulator's password is "korbo-demo", so only the login fails here; address and port are
    // still right.
    test(QString("router-dialog-failed-%1").arg(theme));
    set("routerAddress", "10.0.0.1:99999");
    set("routerPort", "api");
    // 99999 is above the highest port, 65535, and "api" is not a number, so both fields are in
    // error.
    save(d, QString("router-dialog-invalid-%1").arg(theme));
    // Closes the dialog without adding the router, before the App goes at the end of this pass.
    d->reject();
  }
}

}  // namespace
}  // namespace korbo::ui
