/*
 * Runs Fetch from dial to close against a simulated router and compares both the facts returned
 * and the commands the router received. Serve starts a simulator from a definition that a test may
 * first load with faults, and FetchFrom runs one fetch and checks the conditions shared by
 * successful and failed ones. Tests that need another password, address or dial function call
 * Fetch directly. The faults fall in two groups: those in the deciding commands must fail the
 * fetch, except a routerboard trap, and those in the health and update reads must leave only a
 * reason behind.
 */
#include "mikrotik/mikrotik.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/io.h"
#include "routerosapi/client.h"
#include "routersim/routersim.h"
#include "tests/support/testing.h"

namespace korbo::mikrotik {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Distinctive enough that finding it in an error text can only mean that the password got there.
const char* const kPassword = "s3cret-pw";

// One simulated router per test, with a password so a leak would show.
class FetchTest : public ::testing::Test {
 protected:
  // Starts a new simulator and puts it in place of the one before, which is destroyed. The
  // returned reference therefore holds only until the next call or the end of the test, and tests
  // that loop over cases must take a new one each round.
  routersim::SimRouter& Serve(routersim::RouterDef def) {
    def.Password = kPassword;
    auto sim = routersim::Simulator::Start({.Routers = {def}});
    EXPECT_FALSE(sim.err) << sim.err.Text();
    sim_ = std::move(sim.value);
    return sim_->Router(0);
  }

  // Fetches and checks what every fetch must leave behind: the facts are
  // empty whenever there is an error, the password is in no error text, and
  // the one connection is closed.
  base::Result<DeviceInfo> FetchFrom(routersim::SimRouter& r, std::chrono::nanoseconds timeout = 10s,
                                     base::Token token = base::Token()) {
    // RunSync blocks until the coroutine has finished, so the arguments may be temporaries; a test
    // that has to act during a fetch needs a second thread.
    auto got = net::RunSync(Fetch(token, r.Entry(), timeout, nullptr));
    if (got.err) {
      EXPECT_EQ(got.value, DeviceInfo{});
      EXPECT_THAT(got.err.Text(), Not(HasSubstr(kPassword)));
    }
    // The router may notice the close a little after Fetch has returned, so this waits instead of
    // looking once. The condition also holds at 0 of 0 connections, which is why the count is
    // checked next.
    EXPECT_TRUE(r.WaitFor([](const routersim::Stats& s) { return s.Closed == s.Connections; }));
    EXPECT_EQ(r.GetStats().Connections, 1);
    return got;
  }

  // Owns the router the tests hold references to, so it has to outlive their use of it.
  std::unique_ptr<routersim::Simulator> sim_;
};

// The deciding part is the three commands after the login; the health and update reads follow on
// the same connection. The order is part of the check, since ElementsAre compares position by
// position.
TEST_F(FetchTest, ReadsTheFactsWithThreeCommandsOnOneConnection) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  auto& r = Serve(def);
  auto got = FetchFrom(r);
  ASSERT_FALSE(got.err) << got.err.Text();
  const DeviceInfo& i = got.value;
  EXPECT_EQ(i.Identity, def.Identity);
  EXPECT_EQ(i.Version, def.Version);
  EXPECT_EQ(i.BoardName, def.BoardName);
  EXPECT_EQ(i.Model, def.Model);
  EXPECT_EQ(i.Architecture, def.Architecture);
  EXPECT_FALSE(i.Uptime.empty());
  EXPECT_EQ(i.CPU, def.CPU);
  EXPECT_EQ(i.CurrentFirmware, def.CurrentFirmware);
  EXPECT_EQ(i.UpgradeFirmware, def.UpgradeFirmware);
  EXPECT_EQ(i.DisplayModel(), def.Model);
  EXPECT_THAT(r.ReceivedCommands(),
              ElementsAre("/login", "/system/resource/print", "/system/identity/print",
                          "/system/routerboard/print", "/system/health/print",
                          "/system/package/update/print"));
  // The deciding commands carry no attributes; the print-only reads ask for
  // what they use.
  const auto received = r.Received();
  // Index 0 is the login, so 1 to 3 are the deciding commands, and a size of 1 means the command
  // word alone. This `i` hides the DeviceInfo of the same name.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(received[i].size(), 1u) << received[i][0];
  // The attribute gains its leading "=" on the way out, and the tag is the position of the command
  // in the batch: 0 for health, 1 for the update state.
  EXPECT_THAT(received[4],
              ElementsAre("/system/health/print", "=.proplist=name,value,type", ".tag=0"));
  EXPECT_THAT(received[5],
              ElementsAre("/system/package/update/print",
                          "=.proplist=installed-version,latest-version,channel", ".tag=1"));
}

// Without a routerboard menu the print command is refused with a trap, the one failure of a
// deciding command that Fetch accepts. The model and firmware fields stay empty and DisplayModel
// falls back to the board name.
TEST_F(FetchTest, RouterWithoutRouterboardStillSucceeds) {
  routersim::RouterDef def = routersim::SampleRouter(3);
  def.HasRouterboard = false;
  def.BoardName = "CHR";
  def.Faults.EmptyBeforeDone = true;
  auto& r = Serve(def);
  auto got = FetchFrom(r);
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.Model, "");
  EXPECT_EQ(got.value.CurrentFirmware, "");
  EXPECT_EQ(got.value.UpgradeFirmware, "");
  EXPECT_EQ(got.value.DisplayModel(), "CHR");
  EXPECT_EQ(got.value.Identity, def.Identity);
}

TEST_F(FetchTest, TrapOnResourceEndsTheFetch) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Faults.Traps["/system/resource/print"] = {"1", "no resources today"};
  auto& r = Serve(def);
  auto got = FetchFrom(r);
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: read system resource of sim-0001: "));
  EXPECT_THAT(got.err.Text(), HasSubstr("no resources today"));
  // The TrapError must still be reachable below the "read system resource" text that Fetch wraps
  // around it, so callers can tell a refusal from a broken connection.
  const auto* trap = got.err.As<routerosapi::TrapError>();
  ASSERT_NE(trap, nullptr);
  EXPECT_EQ(trap->Message, "no resources today");
  // Identity and routerboard are never asked for: Fetch returns at the first deciding command that
  // fails.
  EXPECT_THAT(r.ReceivedCommands(), ElementsAre("/login", "/system/resource/print"));
}

TEST_F(FetchTest, OddAnswersAreReadAsTheDeviceSentThem) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  // Repeated key: the last value wins; two name words: the first wins; a
  // second "!re" is ignored; "!done" alone leaves the fields empty.
  def.Faults.Scripts["/system/resource/print"] = {
      {{"!re", "=version=1.0", "=board-name=B", "=version=2.0"},
       {"!re", "=version=3.0", "=cpu=other"},
       {"!done"}}};
  // Here the first of two values counts, as the identity is read with Attr, while the resource
  // fields above go through readFields, where a later value overwrites an earlier one.
  def.Faults.Scripts["/system/identity/print"] = {
      {{"!re", "=name=first", "=name=second"}, {"!done"}}};
  def.Faults.Scripts["/system/routerboard/print"] = {{{"!done"}}};
  // Scripts are sent verbatim: the tags the two reads go with are theirs.
  def.Faults.Scripts["/system/health/print"] = {{{"!done", ".tag=0"}}};
  def.Faults.Scripts["/system/package/update/print"] = {{{"!done", ".tag=1"}}};
  auto& r = Serve(def);
  auto got = FetchFrom(r);
  ASSERT_FALSE(got.err) << got.err.Text();
  // Starts from an empty DeviceInfo and names only what may be set, so the CPU of the second "!re"
  // row would show up as a difference.
  DeviceInfo want;
  want.Version = "2.0";
  want.BoardName = "B";
  want.Identity = "first";
  // An engaged but empty list: the health read succeeded and found no sensors. A failed read would
  // leave the optional without a value.
  want.Health.Sensors.emplace();
  want.Health.UpdateError = "the router sent no update state";
  EXPECT_EQ(got.value, want);
}

// The counterpart of the missing routerboard: only a trap shows that the router answered and
// refused. A time-out, a dropped connection or a fatal reply says nothing about the menu, so the
// whole fetch fails.
TEST_F(FetchTest, RouterboardFailuresOtherThanTrapsFailTheFetch) {
  struct Case {
    std::string name;
    routersim::Faults faults;
  } cases[] = {
      {"hang until the deadline", {.HangOn = "/system/routerboard/print"}},
      {"connection dropped", {.DropOn = "/system/routerboard/print"}},
      {"fatal", {.FatalOn = "/system/routerboard/print"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routersim::RouterDef def = routersim::SampleRouter(0);
    def.Faults = c.faults;
    auto& r = Serve(def);
    // The hanging case lasts as long as the time-out, so a short one keeps the test quick.
    auto got = FetchFrom(r, 1s);
    ASSERT_TRUE(got.err);
    EXPECT_THAT(got.err.Text(),
                StartsWith("mikrotik: read routerboard information of sim-0001: "));
    // Makes sure that no trap was involved, which Fetch would have let pass.
    EXPECT_EQ(got.err.As<routerosapi::TrapError>(), nullptr);
  }
}

TEST_F(FetchTest, CancelledTokenEndsTheFetch) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Faults.HangOn = "/system/identity/print";
  auto& r = Serve(def);
  auto [token, cancel] = base::WithCancel(base::Token());
  // The fetch blocks the test's own thread, so the cancel has to come from another. `r` is
  // captured by reference, which is fine because the thread is joined before the test ends.
  std::thread canceller([&r, cancel = cancel] {
    // Login, resource and identity make three commands, so the cancel arrives while the identity
    // read is hanging and not earlier.
    r.WaitFor([](const routersim::Stats& s) { return s.Commands >= 3; });
    cancel();
  });
  auto start = base::Clock::now();
  auto got = FetchFrom(r, 60s, token);
  // Has to come before the first ASSERT: a failed one returns from the test, and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  // Far below the 60 seconds of the time-out, so only the cancel can have ended the fetch this
  // early.
  EXPECT_LT(base::Clock::now() - start, 30s);
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: read system identity of sim-0001: "));
  EXPECT_TRUE(got.err.Is(base::kCanceled)) << got.err.Text();
}

// Calls Fetch directly because FetchFrom takes its entry from the simulator, with the right
// password in it.
TEST_F(FetchTest, WrongPasswordFailsToConnect) {
  auto& r = Serve(routersim::SampleRouter(0));
  config::Router entry = r.Entry();
  entry.Password = "not-the-password";
  auto got = net::RunSync(Fetch(base::Token(), entry, 10s, nullptr));
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.value, DeviceInfo{});
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to sim-0001: "));
  // The password that was tried must not show up in the message, even though it is the wrong one.
  EXPECT_THAT(got.err.Text(), Not(HasSubstr("not-the-password")));
  // The refused current login may be followed by a bare "/login" asking for
  // a challenge; no command is sent.
  EXPECT_THAT(r.ReceivedCommands(), Each(Eq("/login")));
}

TEST_F(FetchTest, UnreachableRouterIsNamedByItsAddress) {
  config::Router unnamed;
  // A name of blanks counts as no name, so the error has to fall back to the address, which
  // appears without the port.
  unnamed.Name = "  ";
  unnamed.Address = "127.0.0.1";
  const testing::ClosedPort closed;
  unnamed.Port = closed.port();
  auto got = net::RunSync(Fetch(base::Token(), unnamed, 10s, nullptr));
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.value, DeviceInfo{});
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to 127.0.0.1: "));
}

TEST_F(FetchTest, UsesTheGivenDialFunction) {
  auto& r = Serve(routersim::SampleRouter(0));
  std::vector<std::string> dialled;
  // Records the request by reference and then fails, so no connection is made. RunSync returns
  // before `dialled` goes out of scope.
  net::DialFunc dial = [&](base::Token, std::string network, std::string address) {
    dialled.push_back(network + " " + address);
    // The error is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone once this
    // statement ends.
    return [](base::Error err) -> net::Task<base::Result<net::StreamPtr>> {
      co_return err;
    }(base::Errorf("no way through"));
  };
  auto got = net::RunSync(Fetch(base::Token(), r.Entry(), 10s, dial));
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to sim-0001: "));
  EXPECT_THAT(got.err.Text(), HasSubstr("no way through"));
  // One entry means one attempt: Fetch does not dial again after a failure, nor fall back to a
  // dialler of its own.
  EXPECT_THAT(dialled, ElementsAre("tcp " + r.Address()));
}

// The figures of every model's health, in both shapes, and the update state.
TEST_F(FetchTest, ReadsHealthOfEachShape) {
  // The request column tells the two shapes apart: a version 7 router is asked with a .proplist,
  // the version 6 board without one. `hottest` has no value for the CHR, which has no sensors to
  // take a maximum from.
  struct Case {
    const char* board;
    std::vector<std::string> healthRequest;
    size_t sensors;
    std::optional<double> hottest;
    bool psuFailed;
    bool updateAvailable;
  } cases[] = {
      {"CCR2004", {"/system/health/print", "=.proplist=name,value,type"}, 8, 71, true, false},
      {"hAP ax3", {"/system/health/print", "=.proplist=name,value,type"}, 5, 71, false, false},
      {"wAP ac outdoor",
       {"/system/health/print", "=.proplist=name,value,type"},
       3,
       -2,
       false,
       false},
      {"hEX PoE lite v6", {"/system/health/print"}, 3, 71, false, false},
      {"CHR",
       {"/system/health/print", "=.proplist=name,value,type"},
       0,
       std::nullopt,
       false,
       false},
      {"update due", {"/system/health/print", "=.proplist=name,value,type"}, 3, 71, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    routersim::RouterDef def = routersim::BoardRouter(c.board, 2);
    def.CPULoad = 42;
    // Taken by reference, since the readings are changed in the definition before the simulator
    // gets it.
    for (auto& reading : def.Health) {
      // The hottest reading is known; the outdoor board's stay below zero.
      if (reading.Name == "cpu-temperature" || reading.Name == "temperature") {
        reading.Value = def.BoardName == "wAP ac" ? "-2" : "71";
      }
    }
    // Both readings are then below zero, and the hottest is -2, not -9. A maximum that started
    // from 0 would be wrong here.
    if (def.BoardName == "wAP ac") routersim::SetReading(def, "board-temperature1", "-9");
    // The only board in the table with a failed supply, matching its `psuFailed` of true.
    if (def.BoardName == "CCR2004-1G-12S+2XS") routersim::SetReading(def, "psu1-state", "fail");
    if (def.BoardName == "CHR") def.Version = "7.18.2 (stable)";  // "!empty"
    auto& r = Serve(def);
    auto got = FetchFrom(r);
    ASSERT_FALSE(got.err) << got.err.Text();
    const Health& h = got.value.Health;
    EXPECT_EQ(got.value.Identity, def.Identity);
    EXPECT_EQ(h.CPULoad, 42);
    EXPECT_EQ(h.CPUCount, def.CPUCount);
    EXPECT_EQ(h.FreeMemory, def.FreeMemory);
    EXPECT_EQ(h.TotalMemory, def.TotalMemory);
    EXPECT_EQ(h.FreeHDD, def.FreeHDD);
    EXPECT_EQ(h.TotalHDD, def.TotalHDD);
    // A router without a routerboard sends no bad-blocks, so the figure must be unknown there and
    // not 0.
    EXPECT_EQ(h.BadBlocks, def.HasRouterboard ? std::optional<double>(0) : std::nullopt);
    // An ASSERT, because the lines below dereference the optional; on failure it prints the reason
    // the read gave.
    ASSERT_TRUE(h.Sensors.has_value()) << h.SensorsError;
    EXPECT_EQ(h.SensorsError, "");
    // The size is settled before the loop indexes both lists.
    ASSERT_EQ(h.Sensors->size(), c.sensors);
    for (size_t i = 0; i < c.sensors; ++i) {
      EXPECT_EQ((*h.Sensors)[i].Name, def.Health[i].Name);
      EXPECT_EQ((*h.Sensors)[i].Value, def.Health[i].Value);
    }
    EXPECT_EQ(HottestTemperature(h), c.hottest);
    EXPECT_EQ(PowerSupplyFailed(h), c.psuFailed);
    // The update menu gives the bare number: "7.18.2 (stable)" is cut at the blank to "7.18.2".
    // Without a blank, find returns npos and substr keeps the whole version.
    EXPECT_EQ(h.InstalledVersion, def.Version.substr(0, def.Version.find(' ')));
    EXPECT_EQ(h.LatestVersion, def.LatestVersion);
    EXPECT_EQ(h.Channel, def.UpdateChannel);
    EXPECT_EQ(h.UpdateError, "");
    EXPECT_EQ(OSUpdateAvailable(h), c.updateAvailable);
    const auto received = r.Received();
    // The login, three deciding commands and two print-only reads.
    ASSERT_EQ(received.size(), 6u);
    auto want = c.healthRequest;
    // Health is the first command of the batch, hence tag 0, whether or not it carries a
    // .proplist.
    want.push_back(".tag=0");
    EXPECT_EQ(received[4], want);
  }
}

// Whatever goes wrong with the print-only reads, the router is online with
// the facts the deciding commands read, and each group says why it is
// unknown.
TEST_F(FetchTest, FailedHealthReadsLeaveTheRouterOnline) {
  // The fault functions below capture these names by reference, so they must live as long as the
  // table.
  const std::string kHealth = "/system/health/print";
  const std::string kUpdate = "/system/package/update/print";
  struct Case {
    const char* name;
    // Changes the router definition before it is served. An empty string in the two columns after
    // it means that this read must succeed.
    std::function<void(routersim::RouterDef&)> fault;
    std::string sensorsError;
    std::string updateError;
  } cases[] = {
      {"no health menu", [](auto& d) { d.HasHealth = false; }, "not available on this router", ""},
      {"a user without the policy",
       [&](auto& d) {
         d.Faults.Traps[kHealth] = {"", "not enough permissions (9)"};
       },
       "refused by the router: not enough permissions (9)", ""},
      {"an update menu that traps",
       [&](auto& d) {
         d.Faults.Traps[kUpdate] = {"0", "no such command or directory (update)"};
       },
       "", "not available on this router"},
      {"connection dropped during health", [&](auto& d) { d.Faults.DropOn = kHealth; },
       "the router closed the connection", "the router closed the connection"},
      {"fatal on the update read", [&](auto& d) { d.Faults.FatalOn = kUpdate; }, "",
       "the router closed the connection"},
      {"a flood of rows", [&](auto& d) { d.Faults.EndlessSentencesOn = kHealth; },
       "the reply was too large", "the reply was too large"},
  };
  // The two reads share a connection but not always their fate. A trap touches only its own
  // command. A drop or an oversized reply during health takes the update state down too, while a
  // fatal reply to the update read comes after health has been answered and leaves the sensors in
  // place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routersim::RouterDef def = routersim::BoardRouter("CCR2004", 2);
    c.fault(def);
    auto& r = Serve(def);
    auto got = FetchFrom(r);
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.value.Identity, def.Identity);
    EXPECT_EQ(got.value.Version, def.Version);
    EXPECT_EQ(got.value.Model, def.Model);
    EXPECT_EQ(got.value.UpgradeFirmware, def.UpgradeFirmware);
    // Part of Health, yet filled from the resource reply, so a failure of the later reads must not
    // erase it.
    EXPECT_EQ(got.value.Health.TotalMemory, def.TotalMemory);
    const Health& h = got.value.Health;
    EXPECT_EQ(h.SensorsError, c.sensorsError);
    // The list and the reason exclude each other: sensors have a value exactly when there is no
    // error text.
    EXPECT_EQ(h.Sensors.has_value(), c.sensorsError.empty());
    EXPECT_EQ(h.UpdateError, c.updateError);
    // The version is filled in exactly when the update read gave no error.
    EXPECT_EQ(h.InstalledVersion.empty(), !c.updateError.empty());
  }
}

// A health read that is never answered ends with the fetch's time-out, not
// one time-out later, and the router is still online.
TEST_F(FetchTest, HealthThatNeverAnswersEndsWithinTheTimeout) {
  routersim::RouterDef def = routersim::BoardRouter("RB5009", 6);
  // Only health hangs, but the update read is waited for in the same batch, so both report the
  // time-out.
  def.Faults.HangOn = "/system/health/print";
  auto& r = Serve(def);
  const auto start = base::Clock::now();
  // The deciding commands use up part of these two seconds, and the print-only reads get just what
  // is left.
  auto got = FetchFrom(r, 2s);
  const auto took = base::Clock::now() - start;
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value.Identity, def.Identity);
  EXPECT_EQ(got.value.Model, def.Model);
  EXPECT_EQ(got.value.Health.SensorsError, "no answer within the time-out");
  EXPECT_EQ(got.value.Health.UpdateError, "no answer within the time-out");
  EXPECT_FALSE(got.value.Health.Sensors.has_value());
  // The deadline is the fetch's own; a time-out per extra read would take
  // four seconds or more.
  EXPECT_GE(took, 1900ms);
  // Leaves 1.5 seconds for a slow machine, yet stays below the four seconds that two time-outs in
  // a row would need.
  EXPECT_LT(took, 3500ms);
}

}  // namespace
}  // namespace korbo::mikrotik
