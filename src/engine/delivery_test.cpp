// The engine's alerts leave for a real webhook receiver on loopback
// (src/alerts/testdata/http_receiver.py), from rounds against the in-process
// simulator; a receiver that hangs never holds the rounds up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "alerts/receivers_test_util.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "routersim/routersim.h"

namespace korbo::engine {
namespace {

using alerts::testing::Json;
using alerts::testing::kGenerous;
using alerts::testing::Receiver;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the hooks were told.
class Heard {
 public:
  Hooks Make() {
    return {.Alert =
                [this](const std::string& title, const std::string&) {
                  base::MutexLock lock(mu_);
                  desktop_.push_back(title);
                },
            .Delivered =
                [this](const alerts::Outcome& o) {
                  base::MutexLock lock(mu_);
                  delivered_.push_back(o);
                }};
  }
  std::vector<std::string> Desktop() {
    base::MutexLock lock(mu_);
    return desktop_;
  }
  std::vector<alerts::Outcome> Delivered() {
    base::MutexLock lock(mu_);
    return delivered_;
  }

 private:
  base::Mutex mu_;
  std::vector<std::string> desktop_ GUARDED_BY(mu_);
  std::vector<alerts::Outcome> delivered_ GUARDED_BY(mu_);
};

// Asks for rounds until `done`; false when it never is.
template <class Pred>
bool RoundsUntil(Engine& e, Pred done) {
  const auto until = std::chrono::steady_clock::now() + kGenerous;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    e.service()->Refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool online(Engine& e) {
  auto s = e.service()->Snapshot();
  return !s.empty() && s[0].Online;
}

struct Sim {
  std::unique_ptr<routersim::Simulator> sim;
  bool Start(Fixture& f, int routers = 1) {
    std::vector<routersim::RouterDef> defs;
    for (int i = 0; i < routers; ++i) defs.push_back(routersim::SampleRouter(i));
    auto started = routersim::Simulator::Start({.Routers = std::move(defs)});
    EXPECT_FALSE(started.err) << started.err.Text();
    if (started.err) return false;
    sim = std::move(started.value);
    return !sim->WriteRoutersJson((f.tmp.path() / "routers.json").string());
  }
};

// Webhooks set from the window reach the next alerts, and reach them with
// desktop notifications turned off: that setting is about the desktop only.
TEST(EngineDelivery, ARoundsAlertReachesAWebhookSetWhileRunning) {
  auto receiver = Receiver::Start("http_receiver.py", {"200"});
  ASSERT_TRUE(receiver);
  Fixture f;
  Sim sim;
  ASSERT_TRUE(sim.Start(f));
  f.Settings(R"({"refresh_interval_seconds": 3600, "notify_on_status_change": false})");
  Heard heard;
  ASSERT_TRUE(f.Make({.hooks = heard.Make()}));
  (void)f.engine->StartHistory();
  (void)f.engine->Start();
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return online(*f.engine); }));

  config::Settings s = f.engine->Config().Settings;
  s.Alerts.Webhooks = {{.URL = receiver->url("http", "/hook")}};
  ASSERT_FALSE(f.engine->PersistSettings(s));
  ASSERT_FALSE(sim.sim->Router(0).SetFaults({.Refuse = true}));
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return !heard.Delivered().empty(); }));

  const auto records = receiver->Records();
  ASSERT_EQ(records.size(), 1u);
  const Json body = Json::parse(records[0]["body"].get<std::string>());
  EXPECT_EQ(body["title"], "Router down: sim-0001");
  EXPECT_FALSE(body["text"].get<std::string>().empty());
  EXPECT_EQ(body["kind"], "down");
  EXPECT_EQ(body["routers"], Json::array({"sim-0001"}));
  const std::string channel = "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) + ")";
  EXPECT_THAT(heard.Delivered(), ElementsAre(alerts::Outcome{channel, "Router down: sim-0001", true,
                                                             1, "HTTP/1.1 200 OK"}));
  EXPECT_THAT(heard.Desktop(), IsEmpty());
  f.engine->Stop();
}

// While the only webhook hangs on the down alert, the rounds go on: the
// router's return is seen and raised, with that delivery still unanswered.
// Stopping the engine then cancels it.
TEST(EngineDelivery, AReceiverThatHangsNeverHoldsUpTheRounds) {
  auto receiver = Receiver::Start("http_receiver.py", {"hang"});
  ASSERT_TRUE(receiver);
  Fixture f;
  Sim sim;
  ASSERT_TRUE(sim.Start(f));
  f.Settings(R"({"refresh_interval_seconds": 3600,
                 "alerts": {"webhooks": [{"url": ")" +
             receiver->url("http", "/hook") + R"("}]}})");
  Heard heard;
  Options opts{.hooks = heard.Make()};
  opts.delivery.Attempt.Timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous);
  ASSERT_TRUE(f.Make(std::move(opts)));
  (void)f.engine->StartHistory();
  (void)f.engine->Start();
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return online(*f.engine); }));

  ASSERT_FALSE(sim.sim->Router(0).SetFaults({.Refuse = true}));
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return !heard.Desktop().empty(); }));
  ASSERT_TRUE(receiver->WaitForRecords(1));
  ASSERT_FALSE(sim.sim->Router(0).SetFaults({}));
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return heard.Desktop().size() == 2; }));

  EXPECT_THAT(heard.Desktop(), ElementsAre("Router down: sim-0001", "Router back: sim-0001"));
  EXPECT_THAT(heard.Delivered(), IsEmpty()) << "the first delivery still hangs";
  EXPECT_EQ(receiver->Records().size(), 1u);
  f.engine->Stop();
  EXPECT_THAT(heard.Delivered(), IsEmpty()) << "a stop drops what has not gone";
}

// Two routers fail in the same round; one of them was muted from the
// window. Only the other's outage reaches the webhook and the desktop, and
// the mute is kept in the file given.
TEST(EngineDelivery, AMutedRoutersOutageIsNeitherSentNorShown) {
  auto receiver = Receiver::Start("http_receiver.py", {"200"});
  ASSERT_TRUE(receiver);
  Fixture f;
  Sim sim;
  ASSERT_TRUE(sim.Start(f, 2));
  f.Settings(R"({"refresh_interval_seconds": 3600,
                 "alerts": {"webhooks": [{"url": ")" +
             receiver->url("http", "/hook") + R"("}]}})");
  Heard heard;
  Options opts{.hooks = heard.Make()};
  std::atomic<int> changed = 0;
  opts.hooks.MutesChanged = [&] { ++changed; };
  const auto mutes = f.tmp.path() / "state" / "mutes.json";
  opts.mutesPath = mutes.string();
  ASSERT_TRUE(f.Make(std::move(opts)));
  const std::string muted = f.engine->Config().Routers[0].Key();
  ASSERT_FALSE(f.engine->Mute({muted}, std::nullopt));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(f.engine->SilenceOf(muted), (alerts::Silence{alerts::Silence::kMuted, std::nullopt}));
  (void)f.engine->StartHistory();
  (void)f.engine->Start();
  auto bothOnline = [&] {
    auto s = f.engine->service()->Snapshot();
    return s.size() == 2 && s[0].Online && s[1].Online;
  };
  ASSERT_TRUE(RoundsUntil(*f.engine, bothOnline));

  ASSERT_FALSE(sim.sim->Router(0).SetFaults({.Refuse = true}));
  ASSERT_FALSE(sim.sim->Router(1).SetFaults({.Refuse = true}));
  ASSERT_TRUE(RoundsUntil(*f.engine, [&] { return !heard.Delivered().empty(); }));
  f.engine->Stop();

  EXPECT_THAT(heard.Desktop(), ElementsAre("Router down: sim-0002"));
  const auto records = receiver->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Json::parse(records[0]["body"].get<std::string>())["title"], "Router down: sim-0002");
  EXPECT_THAT(korbo::testing::ReadFile(mutes),
              ::testing::HasSubstr("\"router\": \"" + muted + "\""));
}

}  // namespace
}  // namespace korbo::engine
