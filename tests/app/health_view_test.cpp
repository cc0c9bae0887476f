// Health as the window shows it, end to end: the real monitoring service
// checks simulated routers of both health shapes, and the table and the
// details panel show what the routers sent.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

#include "monitor/service.h"
#include "routersim/routersim.h"
#include "rows/provider.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_details.h"
#include "ui/router_table_model.h"

// Failures show the texts, not their UTF-16 units.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korbo::ui {
namespace {

using Model = RouterTableModel;
using routersim::RouterDef;

// The ULL suffix makes both constants 64-bit, so sizes such as 4 * kGiB do not overflow a 32-bit
// int.
constexpr uint64_t kMiB = 1024ULL * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

// A RouterOS 7 core router with two power supplies, one of them failed, and
// both RouterOS and its firmware behind.
RouterDef ccr() {
  // BoardRouter fills in whatever is not set here; the model name the test expects,
  // CCR2004-1G-12S+2XS, comes from there. The second argument matches the router's place in the
  // test's list.
  RouterDef d = routersim::BoardRouter("CCR2004", 0);
  d.Identity = "core-ccr";
  d.Version = "7.15.3 (stable)";
  d.LatestVersion = "7.16.2";
  d.CurrentFirmware = "7.15.3";
  d.UpgradeFirmware = "7.16.2";
  d.CPULoad = 37;
  d.CPUCount = 4;
  // 1 of 4 GiB is in use, which the Memory column shows as 25 %.
  d.TotalMemory = 4 * kGiB;
  d.FreeMemory = 3 * kGiB;
  // The details panel lists sensors in this order. Of the two temperatures the table shows the
  // higher, 61 and not 43.
  d.Health = {{"cpu-temperature", "61", "C"}, {"board-temperature1", "43", "C"},
              {"fan1-speed", "4920", "RPM"},  {"fan2-speed", "4875", "RPM"},
              {"psu1-state", "ok", ""},       {"psu2-state", "fail", ""},
              {"psu1-voltage", "12.1", "V"},  {"psu2-voltage", "0.3", "V"}};
  return d;
}

// RouterOS 6: health as one record of fields, without types.
RouterDef v6() {
  RouterDef d = routersim::BoardRouter("hEX PoE lite v6", 1);
  d.Identity = "shop-hex";
  d.CPULoad = 8;
  // 24 of 64 MiB in use is 37.5 %, and the table expects 38 %: the figure is rounded, not cut off.
  d.TotalMemory = 64 * kMiB;
  d.FreeMemory = 40 * kMiB;
  // The third field, the type, is empty throughout, yet the panel is expected to show V, °C and W,
  // so the units have to come from something other than the type.
  d.Health = {
      {"voltage", "24.1", ""}, {"temperature", "39", ""}, {"poe-out-consumption", "4.2", ""}};
  return d;
}

// Sets no sensors of its own: the Temperature cell must stay empty instead of showing a zero, and
// the panel must say "No sensors".
RouterDef chr() {
  RouterDef d = routersim::BoardRouter("CHR", 2);
  d.Identity = "cloud-chr";
  d.Version = "7.18.2 (stable)";  // empty health comes as "!empty" from 7.18 on
  d.LatestVersion = "7.18.2";
  d.CPULoad = 3;
  d.TotalMemory = kGiB;
  d.FreeMemory = 256 * kMiB;
  return d;
}

// Outdoors in winter: every temperature below zero.
RouterDef outdoor() {
  RouterDef d = routersim::BoardRouter("wAP ac outdoor", 3);
  d.Identity = "mast-wap";
  d.Version = "7.16.2 (stable)";
  d.LatestVersion = "7.16.2";
  // Installed and available versions are equal for both RouterOS and firmware, so the Updates cell
  // must be empty.
  d.CurrentFirmware = d.UpgradeFirmware = "7.16.2";
  d.CPULoad = 12;
  d.TotalMemory = 128 * kMiB;
  d.FreeMemory = 80 * kMiB;
  // The higher of the two is -9, which the table must show. A maximum that started from zero would
  // lose both readings.
  d.Health = {
      {"voltage", "23.8", "V"}, {"temperature", "-12", "C"}, {"board-temperature1", "-9", "C"}};
  return d;
}

// A user whose group may not read health: the router refuses that one read.
RouterDef refusing() {
  // The installed 7.16.2 and the available 7.19.1 that the test expects both come from this board,
  // not from fields set below.
  RouterDef d = routersim::BoardRouter("update due", 4);
  d.Identity = "branch-5009";
  d.CPULoad = 55;
  d.TotalMemory = kGiB;
  d.FreeMemory = 512 * kMiB;
  // Faults are keyed by command, so only the health read fails. The message text reappears in the
  // Sensors line, in brackets after the explanation.
  d.Faults.Traps["/system/health/print"] = {"", "not enough permissions (9)"};
  return d;
}

// Health never answered: the extra reads run out of the check's time.
RouterDef silent() {
  RouterDef d = routersim::BoardRouter("RB5009", 5);
  d.Identity = "edge-silent";
  d.Version = "7.16.2 (stable)";
  d.CPULoad = 21;
  d.TotalMemory = kGiB;
  d.FreeMemory = 768 * kMiB;
  // The router still counts as Online with its CPU and memory figures, but both Sensors and
  // Updates are expected to read as timed out.
  d.Faults.HangOn = "/system/health/print";
  return d;
}

TEST(HealthView, TableAndDetailsShowTheFiguresTheRoutersSent) {
  // The order matters: table, details, ShowDetails and Router(4) below all refer to these routers
  // by position.
  std::vector<RouterDef> defs = {ccr(), v6(), chr(), outdoor(), refusing(), silent()};
  for (RouterDef& d : defs) d.Password = "pw-health";
  auto sim = routersim::Simulator::Start({.Routers = defs});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  const std::vector<config::Router> routers = sim.value->Entries();

  // The provider holds a raw pointer to the service, and the app one to the provider. Declared in
  // this order, they are destroyed in reverse, each user before what it uses.
  auto service = monitor::Service::New(routers, std::chrono::hours(1), std::chrono::seconds(5),
                                       nullptr, nullptr, nullptr);
  auto provider = rows::NewProvider(service.get(), routers);
  config::Config cfg;
  cfg.Routers = routers;
  auto made = App::New(qApp, &cfg, provider.get(), "", "", "",
                       [](const config::Settings&) { return base::Error{}; }, {}, {});
  ASSERT_FALSE(made.err) << made.err.Text();
  auto app = std::move(made.value);
  app->Show();
  auto [token, cancel] = base::WithCancel(base::Token::Background());
  service->Start(token);

  Model* model = app->Model();
  // The row count is compared first because an empty model would pass the loop at once. After
  // that, no row may still be waiting for its first result.
  auto checked = [&] {
    if (model->rowCount() != static_cast<int>(defs.size())) return false;
    for (const rows::Row& r : model->rows()) {
      if (r.Status == "Checking" || r.Status == "Unknown") return false;
    }
    return true;
  };
  // qWaitFor keeps the event loop running while it polls, so results can reach the model. The
  // limit leaves room for the router that never answers health.
  ASSERT_TRUE(QTest::qWaitFor(checked, 30000));

  struct Case {
    QString name, status, model, version, cpu, temperature, memory, updates;
  };
  // One entry per router, in the order of defs. An empty string means the cell must be blank, as
  // for a temperature that was not read.
  const Case table[] = {
      {"core-ccr", "Online", "CCR2004-1G-12S+2XS", "7.15.3 (stable)", "37 %", "61 °C", "25 %",
       "RouterOS 7.15.3 → 7.16.2, firmware 7.15.3 → 7.16.2"},
      {"shop-hex", "Online", "RB750UPr2", "6.49.18 (long-term)", "8 %", "39 °C", "38 %", ""},
      {"cloud-chr", "Online", "CHR", "7.18.2 (stable)", "3 %", "", "75 %", ""},
      {"mast-wap", "Online", "RBwAPG-5HacD2HnD", "7.16.2 (stable)", "12 %", "-9 °C", "38 %", ""},
      {"branch-5009", "Online", "RB5009UG+S+", "7.16.2 (stable)", "55 %", "", "50 %",
       "RouterOS 7.16.2 → 7.19.1"},
      {"edge-silent", "Online", "RB5009UG+S+", "7.16.2 (stable)", "21 %", "", "25 %", ""},
  };
  // The wait above made the row count equal defs.size(), so the index stays within table.
  for (int i = 0; i < model->rowCount(); ++i) {
    const Case& c = table[i];
    SCOPED_TRACE(c.name.toStdString());
    auto cell = [&](int column) { return model->data(model->index(i, column)).toString(); };
    EXPECT_EQ(cell(Model::kRouter), c.name);
    EXPECT_EQ(model->rows()[static_cast<size_t>(i)].Status, c.status.toStdString());
    EXPECT_EQ(cell(Model::kModel), c.model);
    EXPECT_EQ(cell(Model::kVersion), c.version);
    EXPECT_EQ(cell(Model::kCPU), c.cpu);
    EXPECT_EQ(cell(Model::kTemperature), c.temperature);
    EXPECT_EQ(cell(Model::kMemory), c.memory);
    EXPECT_EQ(cell(Model::kUpdates), c.updates);
  }
  EXPECT_EQ(model->data(model->index(0, Model::kMemory), Qt::ToolTipRole).toString(),
            QStringLiteral("1.0 GiB / 4.0 GiB"));

  auto* window = static_cast<MainWindow*>(app->MainWindow());
  struct Details {
    QString sensors, updates, cpuLoad, error;
  };
  // Only the failed supply gets the added "— failed". Error stays "—" even where health was
  // refused or timed out, since a missing extra read is not a failed check.
  const Details details[] = {
      {"cpu-temperature 61 °C\nboard-temperature1 43 °C\nfan1-speed 4920 RPM\n"
       "fan2-speed 4875 RPM\npsu1-state ok\npsu2-state fail — failed\npsu1-voltage 12.1 V\n"
       "psu2-voltage 0.3 V",
       "7.15.3 installed, 7.16.2 available (stable channel)", "37 % of 4 CPUs", "—"},
      {"voltage 24.1 V\ntemperature 39 °C\npoe-out-consumption 4.2 W",
       "6.49.18 installed, up to date (long-term channel)", "8 % of 1 CPU", "—"},
      {"No sensors", "7.18.2 installed, up to date (stable channel)", "3 % of 2 CPUs", "—"},
      {"voltage 23.8 V\ntemperature -12 °C\nboard-temperature1 -9 °C",
       "7.16.2 installed, up to date (stable channel)", "12 % of 4 CPUs", "—"},
      {"Not read: the user's group may not read it. (refused by the router: not enough "
       "permissions (9))",
       "7.16.2 installed, 7.19.1 available (stable channel)", "55 % of 4 CPUs", "—"},
      {"Not read: no answer within the time-out", "Not read: no answer within the time-out",
       "21 % of 4 CPUs", "—"},
  };
  for (int i = 0; i < model->rowCount(); ++i) {
    const Details& d = details[i];
    SCOPED_TRACE(table[i].name.toStdString());
    window->ShowDetails(i);
    RouterDetails* panel = window->details();
    // Stops here if no router is shown, before the panel's fields are read.
    ASSERT_TRUE(panel->shown().has_value());
    EXPECT_EQ(panel->value("Status")->text(), QStringLiteral("Online"));
    EXPECT_EQ(panel->value("Sensors")->text(), d.sensors);
    EXPECT_EQ(panel->value("Updates")->text(), d.updates);
    EXPECT_EQ(panel->value("CPU load")->text(), d.cpuLoad);
    EXPECT_EQ(panel->value("Error")->text(), d.error);
  }
  // The list is said as one, a sensor at a time.
  window->ShowDetails(1);
  // The line breaks of the visible text become semicolons, after the field's name.
  EXPECT_EQ(
      window->details()->value("Sensors")->accessibleName(),
      QStringLiteral("Sensors: voltage 24.1 V; temperature 39 °C; poe-out-consumption 4.2 W"));
  window->ShowDetails(0);
  EXPECT_EQ(window->details()->value("Memory")->text(),
            QStringLiteral("1.0 GiB used of 4.0 GiB (25 %)"));

  // The refused read is the only thing missing: the check itself was whole.
  EXPECT_EQ(sim.value->Router(4).ReceivedCommands().back(), "/system/package/update/print");

  // Cancelled and stopped while the app, the provider and the simulator still exist; they go only
  // when the test's scope ends.
  cancel();
  service->Stop();
}

}  // namespace
}  // namespace korbo::ui
