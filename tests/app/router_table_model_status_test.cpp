// The table's model over statuses made by the real row conversion, from
// checks of the simulator among them: the cells, tooltips and spoken words a
// round shows.
#include <QApplication>
#include <QFont>
#include <QIcon>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mikrotik/mikrotik.h"
#include "monitor/service.h"
#include "net/io.h"
#include "routersim/routersim.h"
#include "rows/provider.h"
#include "tests/support/testing.h"
#include "ui/router_table_model.h"

namespace korbo::ui {
namespace {

using Model = RouterTableModel;

// Fills in model, versions and uptime whatever the state, so an "unknown" cell below comes from
// the row conversion and not from missing data.
monitor::Status status(const std::string& name, bool online, bool checking, std::string error,
                       bool checked = true) {
  monitor::Status s;
  s.Router.Name = name;
  s.Router.Address = "10.0.0.1";
  s.Online = online;
  s.Checking = checking;
  s.Error = std::move(error);
  // Without a check time the status counts as not checked yet, which is what makes case "d"
  // Unknown instead of Offline.
  if (checked) s.CheckedAt = std::chrono::system_clock::now();
  s.Latency = std::chrono::milliseconds(42);
  s.Info.Model = "RB5009UG+S+";
  s.Info.Version = "7.15.3 (stable)";
  s.Info.Uptime = "1w2d3h4m5s and a long tail of more text";
  s.Info.Identity = "core-1";
  s.Info.CurrentFirmware = "7.15.3";
  s.Info.UpgradeFirmware = "7.16";
  return s;
}

TEST(RouterTableModelTest, StatusesBecomeCellsTooltipsAndSpokenWords) {
  const std::string longError =
      "mikrotik: connect to core: routerosapi: device returned an error: invalid user name or "
      "password (6)";
  struct Case {
    monitor::Status s;
    QString word, model, uptime, tooltip;
  };
  // The uptime cell is cut to 24 characters and the error to 40, the ellipsis included; the
  // tooltip keeps the full text. Case "b" is online, yet a running check replaces its model and
  // uptime.
  const Case cases[] = {
      {status("a", true, false, ""), "Online", "RB5009UG+S+", "1w2d3h4m5s and a long t…",
       "1w2d3h4m5s and a long tail of more text"},
      {status("b", true, true, ""), "Checking", "unknown", "Contacting router...",
       "Contacting router..."},
      {status("c", false, false, longError), "Offline", "unknown",
       "mikrotik: connect to core: routerosapi:…", QString::fromStdString(longError)},
      {status("d", false, false, "", false), "Unknown", "unknown", "", ""},
  };
  Model model;
  std::vector<rows::Row> list;
  for (const Case& c : cases) list.push_back(rows::RowFromStatus(c.s));
  // The model keeps the order of the list, so row i below belongs to cases[i].
  model.SetRows(list);
  ASSERT_EQ(model.rowCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.word.toStdString());
    auto cell = [&](int column, int role = Qt::DisplayRole) {
      return model.data(model.index(i, column), role);
    };
    EXPECT_EQ(cell(Model::kModel).toString(), c.model);
    EXPECT_EQ(cell(Model::kUptime).toString(), c.uptime);
    EXPECT_EQ(cell(Model::kUptime, Qt::ToolTipRole).toString(), c.tooltip);
    // The state has to be available as words, since the icon and the bold font tell a screen
    // reader nothing.
    EXPECT_EQ(cell(Model::kRouter, Qt::AccessibleDescriptionRole).toString(), c.word);
    EXPECT_TRUE(cell(Model::kRouter, Qt::AccessibleTextRole).toString().contains(c.word));
    EXPECT_FALSE(cell(Model::kRouter, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(cell(Model::kRouter, Qt::FontRole).value<QFont>().bold());
  }
  EXPECT_EQ(model.data(model.index(0, Model::kIdentity)).toString(), "core-1");
  // Installed and available firmware differ, so the cell shows both.
  EXPECT_EQ(model.data(model.index(0, Model::kFirmware)).toString(), "7.15.3 → 7.16");
  EXPECT_EQ(model.data(model.index(0, Model::kCheckTime)).toString(), "42");
  // Case "d" carries the same 42 ms as the others; the cell stays empty because no check has
  // completed.
  EXPECT_EQ(model.data(model.index(3, Model::kCheckTime)).toString(), "");
  EXPECT_EQ(model.data(model.index(3, Model::kLastChecked)).toString(), "");
  const auto counts = model.counts();
  EXPECT_EQ(counts.total, 4);
  // By the last completed check: "b", being checked again, was online.
  EXPECT_EQ(counts.online, 2);
  // Case "b" is counted as online instead, so the states still add up to the total: 2 + 0 + 1 + 1
  // = 4.
  EXPECT_EQ(counts.checking, 0);
  EXPECT_EQ(counts.offline, 1);
  EXPECT_EQ(counts.unknown, 1);
}

// Real failures against the simulator, as a round shows them: the Reason
// column once the check has failed, and the router's tooltip while the next
// check runs.
TEST(RouterTableModelTest, ReasonAndTooltipOfRealFailuresAndTheNextCheck) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Password = "pw-4711";
  auto sim = routersim::Simulator::Start({.Routers = {def}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  // Taken from the running simulator so that address, port and login fit; the two failing routers
  // are copies with one field changed each.
  const config::Router good = sim.value->Router(0).Entry();
  config::Router wrongPassword = good;
  wrongPassword.Password = "not-the-password";
  config::Router closedPort = good;
  // Kept in scope for the whole test, because the third case connects to its port from inside the
  // loop below.
  const testing::ClosedPort closed;
  closedPort.Port = closed.port();

  struct Case {
    const char* what;
    config::Router router;
    QString reason;   // the Reason column after the check
    QString tooltip;  // the router's tooltip while the next check runs
  };
  const Case cases[] = {
      {"online", good, "", "sim-0001 (Checking; last check: Online)"},
      {"wrong password", wrongPassword, "Wrong password",
       "sim-0001 (Checking; last check: Offline — The user name or password is wrong.)"},
      {"port closed", closedPort, "Port closed",
       "sim-0001 (Checking; last check: Offline — Nothing accepts connections on that port: the "
       "API service is off, or a firewall rejects the connection.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blocks until the fetch has ended, so the status is built from a finished result.
    auto got = net::RunSync(mikrotik::Fetch({}, c.router, std::chrono::seconds(10), nullptr));
    monitor::Status s;
    s.Router = c.router;
    s.CheckedAt = std::chrono::system_clock::now();
    // The rest of the status follows from the one result: the error goes in as text and as a
    // value, and the router's information is taken only on success.
    s.Online = !got.err;
    s.Error = got.err.Text();
    s.Err = got.err;
    if (!got.err) s.Info = got.value;
    Model model;
    model.SetRows({rows::RowFromStatus(s)});
    auto cell = [&](int column, int role = Qt::DisplayRole) {
      return model.data(model.index(0, column), role).toString();
    };
    EXPECT_EQ(cell(Model::kReason), c.reason);
    // With no check running, the tooltip names just the state; the cause stands in the Reason
    // column.
    EXPECT_EQ(cell(Model::kRouter, Qt::ToolTipRole),
              QStringLiteral("sim-0001 (%1)").arg(s.Online ? "Online" : "Offline"));

    // The next round starts: the reason stays until its result is in.
    s.Checking = true;
    // The same status with nothing but Checking changed, so whatever the row still says about the
    // last outcome must have been kept from it.
    model.SetRows({rows::RowFromStatus(s)});
    EXPECT_EQ(cell(Model::kRouter, Qt::ToolTipRole), c.tooltip);
    EXPECT_EQ(cell(Model::kReason), c.reason);
    // The uptime cell does change to the progress text, unlike the reason beside it.
    EXPECT_EQ(cell(Model::kUptime), "Contacting router...");
  }
}

}  // namespace
}  // namespace korbo::ui
