#include "mikrotik/mikrotik.h"

#include "net/io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

const char* const kPassword = "s3cret-pw";

// One simulated router per test, with a password so a leak would show.
class FetchTest : public ::testing::Test {
 protected:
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
    auto got = net::RunSync(Fetch(token, r.Entry(), timeout, nullptr));
    if (got.err) {
      EXPECT_EQ(got.value, DeviceInfo{});
      EXPECT_THAT(got.err.Text(), Not(HasSubstr(kPassword)));
    }
    EXPECT_TRUE(r.WaitFor([](const routersim::Stats& s) { return s.Closed == s.Connections; }));
    EXPECT_EQ(r.GetStats().Connections, 1);
    return got;
  }

  std::unique_ptr<routersim::Simulator> sim_;
};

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
  EXPECT_THAT(r.ReceivedCommands(), ElementsAre("/login", "/system/resource/print",
                                                "/system/identity/print",
                                                "/system/routerboard/print"));
  // The commands carry no attributes.
  for (const auto& words : r.Received()) {
    if (words[0] != "/login") {
      EXPECT_EQ(words.size(), 1u);
    }
  }
}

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
  const auto* trap = got.err.As<routerosapi::TrapError>();
  ASSERT_NE(trap, nullptr);
  EXPECT_EQ(trap->Message, "no resources today");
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
  def.Faults.Scripts["/system/identity/print"] = {
      {{"!re", "=name=first", "=name=second"}, {"!done"}}};
  def.Faults.Scripts["/system/routerboard/print"] = {{{"!done"}}};
  auto& r = Serve(def);
  auto got = FetchFrom(r);
  ASSERT_FALSE(got.err) << got.err.Text();
  DeviceInfo want;
  want.Version = "2.0";
  want.BoardName = "B";
  want.Identity = "first";
  EXPECT_EQ(got.value, want);
}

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
    auto got = FetchFrom(r, 1s);
    ASSERT_TRUE(got.err);
    EXPECT_THAT(got.err.Text(),
                StartsWith("mikrotik: read routerboard information of sim-0001: "));
    EXPECT_EQ(got.err.As<routerosapi::TrapError>(), nullptr);
  }
}

TEST_F(FetchTest, CancelledTokenEndsTheFetch) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Faults.HangOn = "/system/identity/print";
  auto& r = Serve(def);
  auto [token, cancel] = base::WithCancel(base::Token());
  std::thread canceller([&r, cancel = cancel] {
    r.WaitFor([](const routersim::Stats& s) { return s.Commands >= 3; });
    cancel();
  });
  auto start = base::Clock::now();
  auto got = FetchFrom(r, 60s, token);
  canceller.join();
  EXPECT_LT(base::Clock::now() - start, 30s);
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: read system identity of sim-0001: "));
  EXPECT_TRUE(got.err.Is(base::kCanceled)) << got.err.Text();
}

TEST_F(FetchTest, WrongPasswordFailsToConnect) {
  auto& r = Serve(routersim::SampleRouter(0));
  config::Router entry = r.Entry();
  entry.Password = "not-the-password";
  auto got = net::RunSync(Fetch(base::Token(), entry, 10s, nullptr));
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.value, DeviceInfo{});
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to sim-0001: "));
  EXPECT_THAT(got.err.Text(), Not(HasSubstr("not-the-password")));
  // The refused current login may be followed by a bare "/login" asking for
  // a challenge; no command is sent.
  EXPECT_THAT(r.ReceivedCommands(), Each(Eq("/login")));
}

TEST_F(FetchTest, UnreachableRouterIsNamedByItsAddress) {
  config::Router unnamed;
  unnamed.Name = "  ";
  unnamed.Address = "127.0.0.1";
  unnamed.Port = testing::FreePort();
  auto got = net::RunSync(Fetch(base::Token(), unnamed, 10s, nullptr));
  ASSERT_TRUE(got.err);
  EXPECT_EQ(got.value, DeviceInfo{});
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to 127.0.0.1: "));
}

TEST_F(FetchTest, UsesTheGivenDialFunction) {
  auto& r = Serve(routersim::SampleRouter(0));
  std::vector<std::string> dialled;
  net::DialFunc dial = [&](base::Token, std::string network, std::string address) {
    dialled.push_back(network + " " + address);
    return [](base::Error err) -> net::Task<base::Result<net::StreamPtr>> {
      co_return err;
    }(base::Errorf("no way through"));
  };
  auto got = net::RunSync(Fetch(base::Token(), r.Entry(), 10s, dial));
  ASSERT_TRUE(got.err);
  EXPECT_THAT(got.err.Text(), StartsWith("mikrotik: connect to sim-0001: "));
  EXPECT_THAT(got.err.Text(), HasSubstr("no way through"));
  EXPECT_THAT(dialled, ElementsAre("tcp " + r.Address()));
}

}  // namespace
}  // namespace korbo::mikrotik
