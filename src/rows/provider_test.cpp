/*
 * Checks how statuses become rows and how the provider stores and announces them. The first tests
 * compare single rows with tables of expected texts; the later ones publish to a provider and
 * record what its subscribers are told. Most use no service, so publications come from the test
 * itself and, on one thread, are delivered before the call returns. The last ones race several
 * threads to check that no row is blank and that the order of stores is the order heard.
 */
#include "rows/provider.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/text.h"
#include "monitor/service.h"
#include "rows/facts.h"

namespace korbo::rows {

// GoogleTest finds this by argument-dependent lookup when a comparison of rows fails, so it must
// stay in the namespace of Row, outside the unnamed one.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.Name << " | " << r.Address << " | " << r.Status << " | " << r.Model << " | "
      << r.Version << " | " << r.Detail << "}";
}

namespace {

using namespace std::chrono_literals;

// The six texts the table shows.
std::array<std::string, 6> texts(const Row& r) {
  // Comparing only these lets a case give its expected row by the first six fields and leave Key,
  // Host and the rest out.
  return {r.Name, r.Address, r.Status, r.Model, r.Version, r.Detail};
}

// Port and TLS keep their defaults, which is why the expected addresses below end in :8728.
config::Router router(std::string name, std::string address) {
  config::Router r;
  r.Name = std::move(name);
  r.Address = std::move(address);
  return r;
}

TEST(Shorten, CutsByCodePoints) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  };
  const std::string forty(40, 'x');
  // For "abc  defgh" and 6, the first five code points are "abc  ", trimmed to "abc"; with the
  // ellipsis the result has four, fewer than allowed.
  const Case cases[] = {
      {"", 5, ""},
      {forty, 40, forty},
      {forty + "y", 40, std::string(39, 'x') + "…"},
      {"abc  defgh", 6, "abc…"},  // the piece is trimmed before the ellipsis
      {"ääääää", 5, "ääää…"},     // two-byte characters count once
      {"日本語のテキスト", 4, "日本語…"},
      {"ab", 1, "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shorten(c.text, c.max), c.want) << c.text;
    // At most, not exactly: trimming can leave the result shorter than the limit.
    EXPECT_LE(base::CodePointCount(Shorten(c.text, c.max)), c.max);
  }
}

TEST(RowFromStatus, ChecksComeFirstThenOnlineThenOffline) {
  // Any time but the default one will do, since RowFromStatus takes the default to mean never
  // checked.
  const auto checked = std::chrono::system_clock::now();
  mikrotik::DeviceInfo info;
  info.Model = "RB5009UG+S+";
  info.Version = "7.14.3 (stable)";
  info.Uptime = "1w2d3h4m5s";
  // Without a Model the board name is shown. The uptime of 25 is one over the width of 24, so 23
  // characters and the ellipsis remain.
  mikrotik::DeviceInfo boardOnly;
  boardOnly.BoardName = "hAP ax2";
  boardOnly.Uptime = std::string(25, 'u');

  struct Case {
    const char* what;
    bool online, checking;
    mikrotik::DeviceInfo info;
    bool everChecked;
    std::string error;
    Row want;
  };
  // The refused connection's text has 42 characters against a width of 40, so 39 are kept and the
  // ellipsis follows; the error of exactly 40 stays whole. The offline case also carries a full
  // info, to show that its model and version are not displayed.
  const Case cases[] = {
      {"never checked", false, false, {}, false, "",
       {"edge", "10.0.0.1:8728", "Unknown", "unknown", "unknown", ""}},
      {"checking while online", true, true, info, true, "",
       {"edge", "10.0.0.1:8728", "Checking", "unknown", "unknown", "Contacting router..."}},
      {"online", true, false, info, true, "",
       {"edge", "10.0.0.1:8728", "Online", "RB5009UG+S+", "7.14.3 (stable)", "1w2d3h4m5s"}},
      {"online, board name only, long uptime", true, false, boardOnly, true, "",
       {"edge", "10.0.0.1:8728", "Online", "hAP ax2", "unknown", std::string(23, 'u') + "…"}},
      {"online without model or version", true, false, {}, true, "",
       {"edge", "10.0.0.1:8728", "Online", "unknown", "unknown", ""}},
      {"offline", false, false, info, true, "dial tcp 10.0.0.1:8728: connection refused",
       {"edge", "10.0.0.1:8728", "Offline", "unknown", "unknown",
        "dial tcp 10.0.0.1:8728: connection refu…"}},
      {"offline, error of 40", false, false, {}, true, std::string(40, 'e'),
       {"edge", "10.0.0.1:8728", "Offline", "unknown", "unknown", std::string(40, 'e')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    monitor::Status s;
    s.Router = router("edge", "10.0.0.1");
    s.Online = c.online;
    s.Checking = c.checking;
    s.Info = c.info;
    // Left unset otherwise, which tells "Unknown" from "Offline": both have Online and Checking
    // false.
    if (c.everChecked) s.CheckedAt = checked;
    s.Error = c.error;
    EXPECT_EQ(texts(RowFromStatus(s)), texts(c.want));
  }
}

TEST(Provider, StartsWithUnknownRowsAndCopiesThem) {
  // The second router has no name, so its address stands in for it, and the endpoint puts the IPv6
  // address in brackets before adding the port.
  auto p = NewProvider(nullptr, {router("a", "10.0.0.1"), router("", "fe80::1")});
  auto rows = p->Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), texts({"a", "10.0.0.1:8728", "Unknown", "unknown", "unknown", ""}));
  EXPECT_EQ(texts(rows[1]),
            texts({"fe80::1", "[fe80::1]:8728", "Unknown", "unknown", "unknown", ""}));
  // Rows() returns a copy: changing it must not reach the rows held.
  rows[0].Name = "changed";
  EXPECT_EQ(p->Rows()[0].Name, "a");
  EXPECT_TRUE(NewProvider(nullptr, {})->Rows().empty());
  p->Refresh();  // no service: nothing happens
  p->SetInterval(1s);
}

TEST(Provider, SubscriptionsAreNumberedAndEndOnce) {
  auto p = NewProvider(nullptr, {});
  std::vector<std::string> calls;
  auto stopA = p->Subscribe([&](const std::vector<Row>&) { calls.push_back("a"); });
  auto stopB = p->Subscribe([&](const std::vector<Row>& rows) {
    calls.push_back("b" + std::to_string(rows.size()));
  });
  EXPECT_TRUE(calls.empty()) << "a new subscriber is not called at once";

  // No other thread is sending, so both callbacks have run when Publish returns. They run in the
  // order of subscription, because clients are kept in a map by rising number.
  p->Publish(UnknownStatuses({router("x", "10.0.0.9")}));
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b1"}));
  stopA();
  // The second call looks for a number already erased and does nothing; in particular it must not
  // end the other subscription.
  stopA();
  calls.clear();
  p->Publish({});
  EXPECT_EQ(calls, (std::vector<std::string>{"b0"}));
  EXPECT_TRUE(p->Rows().empty());
}

TEST(Provider, CallbackMayReadRowsAndUnsubscribe) {
  auto p = NewProvider(nullptr, {});
  std::function<void()> stop;
  int calls = 0;
  // The callback captures stop by reference, as stop is assigned only after Subscribe returns;
  // nothing is published before that.
  stop = p->Subscribe([&](const std::vector<Row>& rows) {
    ++calls;
    EXPECT_EQ(p->Rows(), rows);  // would deadlock if the lock were held
    // Erases the client while its callback runs. That is allowed because the delivery runs its own
    // copy of the function.
    stop();
  });
  p->Publish(UnknownStatuses({router("x", "10.0.0.9")}));
  // The client is gone by now, so the count stays at 1.
  p->Publish({});
  EXPECT_EQ(calls, 1);
}

TEST(Provider, FollowsARunningService) {
  // Atomic because the fetch may run on a thread of the service while the test reads the count.
  std::atomic<int> fetches{0};
  auto service = monitor::Service::New(
      {router("edge", "10.0.0.1")}, 1h, 5s,
      [&](base::Token, config::Router) -> net::Task<base::Result<mikrotik::DeviceInfo>> {
        ++fetches;
        mikrotik::DeviceInfo info;
        info.Model = "CCR2004";
        info.Version = "7.15";
        info.Uptime = "5m";
        co_return info;
      },
      nullptr, nullptr);
  auto p = NewProvider(service.get(), {router("edge", "10.0.0.1")});

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Row> last;
  auto stop = p->Subscribe([&](const std::vector<Row>& rows) {
    // The callback may run on another thread, so last is written and read under mu.
    std::lock_guard lock(mu);
    last = rows;
    cv.notify_all();
  });
  auto [token, cancel] = base::WithCancel(base::Token::Background());
  service->Start(token);
  p->Refresh();
  {
    std::unique_lock lock(mu);
    // Earlier deliveries may show the row as "Unknown" or "Checking"; the condition waits past
    // them. The 20 seconds are only an upper limit, not a delay.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] {
      return last.size() == 1 && last[0].Status == "Online";
    }));
    EXPECT_EQ(texts(last[0]), texts({"edge", "10.0.0.1:8728", "Online", "CCR2004", "7.15", "5m"}));
  }
  // The service is stopped before the subscription ends and before the variables its callback
  // refers to go out of scope.
  cancel();
  service->Stop();
  stop();
  EXPECT_GE(fetches.load(), 1);
}

TEST(RowFromStatus, KeepsTheFactsForTheDetails) {
  monitor::Status s;
  s.Router = router("edge", "fe80::1");
  // TLS alone changes the default port to 8729 and turns Verify on, since InsecureSkipVerify is
  // left false.
  s.Router.UseTLS = true;
  s.Online = false;
  s.CheckedAt = std::chrono::system_clock::now();
  s.Latency = 1500ms;
  s.Info.Identity = "edge-1";  // from the last success, kept while it fails
  // Longer than the detail's width of 40, so that a cut Detail and a whole Error can be told
  // apart.
  s.Error = std::string(60, 'e');
  s.Err = base::Error::New(s.Error);
  Row r = RowFromStatus(s);
  EXPECT_EQ(r.Host, "fe80::1");
  EXPECT_EQ(r.Port, 8729);
  EXPECT_TRUE(r.UseTLS);
  EXPECT_TRUE(r.Verify);
  EXPECT_EQ(r.Identity, "edge-1");
  EXPECT_EQ(r.Error, s.Error);  // whole, while the detail is cut
  EXPECT_EQ(base::CodePointCount(r.Detail), 40u);
  // An error made from text alone gives no specific cause, so it counts as kOther.
  EXPECT_EQ(r.Why, Cause::kOther);
  EXPECT_EQ(r.Latency, 1500ms);
}

// A round only sets Checking: the row still tells what the last completed
// check found, for counts, filters and the tooltip.
TEST(RowFromStatus, KeepsTheLastCompletedCheckWhileChecking) {
  // The error code travels with the text as a payload; the cases below expect kRefused from it,
  // where a plain text would give kOther.
  const base::Error refused =
      base::Error::WithPayload("dial tcp 10.0.0.1:8728: connection refused",
                               std::error_code(asio::error::connection_refused));
  struct Case {
    const char* what;
    bool everChecked, online, checking;
    std::string status, last;
  };
  const Case cases[] = {
      {"never checked", false, false, false, "Unknown", ""},
      {"first check running", false, false, true, "Checking", ""},
      {"online", true, true, false, "Online", "Online"},
      {"checking after online", true, true, true, "Checking", "Online"},
      {"offline", true, false, false, "Offline", "Offline"},
      {"checking after offline", true, false, true, "Checking", "Offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    monitor::Status s;
    s.Router = router("edge", "10.0.0.1");
    s.Online = c.online;
    s.Checking = c.checking;
    if (c.everChecked) s.CheckedAt = std::chrono::system_clock::now();
    // The error is set for a failed check also while a new one runs, as a round leaves the last
    // result in place.
    if (c.everChecked && !c.online) {
      s.Error = refused.Text();
      s.Err = refused;
    }
    const Row r = RowFromStatus(s);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.LastStatus, c.last);
    // The cause follows the last completed check, not Status: "checking after offline" shows
    // "Checking" and still has kRefused.
    EXPECT_EQ(r.Why, c.last == "Offline" ? Cause::kRefused : Cause::kNone);
    EXPECT_EQ(r.Error, s.Error);
  }
}

TEST(Provider, ChangeSubscribersGetOnlyChangedRowsAndEveryRowForANewCount) {
  auto p = NewProvider(nullptr, {router("a", "10.0.0.1"), router("b", "10.0.0.2")});
  std::vector<RowChanges> got;
  auto stop = p->SubscribeChanges([&](const RowChanges& c) { got.push_back(c); });

  auto statuses = UnknownStatuses({router("a", "10.0.0.1"), router("b", "10.0.0.2")});
  // These statuses give the very rows the provider began with, and the count is the same, so
  // change subscribers have nothing to hear.
  p->Publish(statuses);
  EXPECT_TRUE(got.empty()) << "nothing changed";

  statuses[1].Checking = true;
  // Both statuses are sent but only the second differs from the row held; the first must be
  // dropped from the notice.
  p->PublishChanges({2, {{0, statuses[0]}, {1, statuses[1]}}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Count, 2u);
  ASSERT_EQ(got[0].Rows.size(), 1u);
  EXPECT_EQ(got[0].Rows[0].first, 1u);
  EXPECT_EQ(got[0].Rows[0].second.Status, "Checking");

  // The count goes from 2 to 1, so router "a" is told although its own row did not change.
  p->Publish(UnknownStatuses({router("a", "10.0.0.1")}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Count, 1u);
  EXPECT_EQ(got[1].Rows.size(), 1u);
  // An empty list has no rows to name; the new count alone must still cause a notice.
  p->Publish({});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].Count, 0u);
  EXPECT_EQ(p->Rows().size(), 0u);
  stop();
}

// CheckedAt is set because without it the row would have no LastStatus, and the parent and reason
// logic would treat the router as never checked.
monitor::Status online(config::Router r) {
  monitor::Status s;
  s.Router = std::move(r);
  s.Online = true;
  s.CheckedAt = std::chrono::system_clock::now();
  s.Info.Version = "7.15";
  return s;
}

std::vector<std::string> statusTexts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.Name + " " + r.Status);
  return out;
}

// A child's reason names its parent while the parent's last check failed,
// from the parent's change alone, and reverts when the parent is back; a
// flapping router's reason says so.
TEST(Provider, AChildsReasonNamesItsOfflineParent) {
  config::Router core = router("core", "10.0.0.1"), child = router("b1", "10.0.0.2");
  // The spaces check that the parent's name is trimmed before it is matched with the rows' names.
  child.Parent = " core ";
  auto p = NewProvider(nullptr, {core, child});
  std::vector<RowChanges> got;
  auto stop = p->SubscribeChanges([&](const RowChanges& c) { got.push_back(c); });
  // Starts from online() to have CheckedAt set, then turns the result into a failure. The same
  // error text is used for either router.
  auto offline = [](config::Router r) {
    monitor::Status s = online(std::move(r));
    s.Online = false;
    s.Error = "dial tcp 10.0.0.2:8728: i/o timeout";
    s.Err = base::Error::New(s.Error);
    return s;
  };
  // The parent has not been checked yet, so the child shows its own cause.
  p->PublishChanges({2, {{1, offline(child)}}});
  EXPECT_EQ(ReasonText(p->Rows()[1]), "Other error");
  // Only the parent's status is published; the child's row joins the notice through relinkParents.
  p->PublishChanges({2, {{0, offline(core)}}});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[1].Rows.size(), 2u) << "the child's row changes with its parent's";
  EXPECT_EQ(ReasonText(got[1].Rows[1].second), "Parent core is offline");
  EXPECT_EQ(p->Rows()[1].Status, "Offline");
  EXPECT_EQ(p->Rows()[1].Error, "dial tcp 10.0.0.2:8728: i/o timeout");
  // The child checked again keeps the parent's mark; the parent back drops it.
  p->PublishChanges({2, {{1, offline(child)}}});
  EXPECT_EQ(ReasonText(p->Rows()[1]), "Parent core is offline");
  p->PublishChanges({2, {{0, online(core)}}});
  EXPECT_EQ(ReasonText(p->Rows()[1]), "Other error");
  EXPECT_EQ(ReasonText(p->Rows()[0]), "");

  // Flapping is told by the history, and outlives the next checks.
  const size_t told = got.size();
  // The parent is online here, so this also shows that flapping gives a reason without a failure.
  // The child's row is not affected, hence one row in the notice.
  p->SetFlapping(core.Key(), true);
  ASSERT_EQ(got.size(), told + 1);
  ASSERT_EQ(got.back().Rows.size(), 1u);
  EXPECT_EQ(ReasonText(got.back().Rows[0].second), "Flapping");
  p->SetFlapping(core.Key(), true);
  EXPECT_EQ(got.size(), told + 1) << "no change, no news";
  // The new row is built from a status that knows nothing of flapping; store carries the mark over
  // from the row held.
  p->PublishChanges({2, {{0, offline(core)}}});
  EXPECT_EQ(ReasonText(p->Rows()[0]), "Flapping");
  p->SetFlapping(core.Key(), false);
  EXPECT_EQ(ReasonText(p->Rows()[0]), "Other error");
  stop();
}

// Silences are kept by key: through the next checks and into a new router
// list where the router sits at another index; only rows that change are told.
TEST(Provider, SilencesFollowTheirRouterByKey) {
  const auto a = router("a", "10.0.0.1"), b = router("b", "10.0.0.2"), c = router("c", "10.0.0.3");
  auto p = NewProvider(nullptr, {a, b});
  std::vector<RowChanges> got;
  auto stop = p->SubscribeChanges([&](const RowChanges& ch) { got.push_back(ch); });
  const Silence muted{.Why = Silence::kMuted,
                      .Until = std::chrono::system_clock::time_point(std::chrono::hours(500000))};
  // A key that matches no row is kept without a notice of its own, so only b's row is told.
  p->SetSilences({{b.Key(), muted}, {"no such router", muted}});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].Rows.size(), 1u);
  EXPECT_EQ(got[0].Rows[0].first, 1u);
  EXPECT_EQ(got[0].Rows[0].second.Silenced, muted);
  p->SetSilences({{b.Key(), muted}});
  EXPECT_EQ(got.size(), 1u) << "no change, no news";

  // The row made from this status has no silence; store fills it in from the map.
  p->PublishChanges({2, {{1, online(b)}}});
  EXPECT_EQ(p->Rows()[1].Silenced, muted);
  // The count grows from 2 to 3 and index 0 passes from a to c. The silence must stay with b and
  // reach neither neighbour.
  p->Publish({online(c), online(b), online(a)});
  EXPECT_EQ(p->Rows()[0].Silenced, Silence{});
  EXPECT_EQ(p->Rows()[1].Silenced, muted);
  EXPECT_EQ(p->Rows()[2].Silenced, Silence{});

  // An empty map lifts all silences, and b's row is told once more with the default value.
  p->SetSilences({});
  EXPECT_EQ(p->Rows()[1].Silenced, Silence{});
  ASSERT_FALSE(got.back().Rows.empty());
  EXPECT_EQ(got.back().Rows.back().second.Silenced, Silence{});
  stop();
}

// A reload replaces the list; a notification built for the old list reaches
// the provider after the new list was published. The rows stay those of the
// new list, and every row a change subscriber is given belongs to it.
TEST(Provider, ChangesForAReplacedListDoNotOverwriteTheNewRows) {
  const auto a = router("a", "10.0.0.1"), b = router("b", "10.0.0.2"), c = router("c", "10.0.0.3"),
             d = router("d", "10.0.0.4");
  struct Case {
    const char* what;
    std::vector<config::Router> before, after;
    std::vector<std::pair<size_t, monitor::Status>> stale;  // for `before`
    std::vector<std::string> want;
  };
  // With another count the stale changes are refused at once. With the same count a differing key
  // refuses them, and as a whole: in the fourth case a still matches at index 0 but must stay
  // "Unknown".
  const Case cases[] = {
      {"fewer routers, one stale status",
       {a, b, c},
       {a, b},
       {{2, online(c)}},
       {"a Unknown", "b Unknown"}},
      {"fewer routers, the whole old list",
       {a, b, c},
       {a, b},
       {{0, online(a)}, {1, online(b)}, {2, online(c)}},
       {"a Unknown", "b Unknown"}},
      {"as many routers, another at the index",
       {a, b, c},
       {a, b, d},
       {{2, online(c)}},
       {"a Unknown", "b Unknown", "d Unknown"}},
      {"as many routers, the whole old list",
       {a, b, c},
       {a, d, c},
       {{0, online(a)}, {1, online(b)}, {2, online(c)}},
       {"a Unknown", "d Unknown", "c Unknown"}},
      {"more routers, one stale status",
       {a, b},
       {a, b, c},
       {{1, online(b)}},
       {"a Unknown", "b Unknown", "c Unknown"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Not started: the test is the only one to notify.
    auto service = monitor::Service::New(k.before, 1h, 5s, nullptr, nullptr, nullptr);
    auto p = NewProvider(service.get(), k.before);
    std::vector<RowChanges> got;
    auto stop = p->SubscribeChanges([&](const RowChanges& ch) { got.push_back(ch); });

    service->SetRouters(k.after);
    // Publishes the new list first, so that the changes for the old one arrive late.
    p->Publish(service->Snapshot());
    // The provider refuses these and publishes the service's snapshot, which equals the rows it
    // already holds.
    p->PublishChanges({k.before.size(), k.stale, true});

    EXPECT_EQ(statusTexts(p->Rows()), k.want);
    for (const RowChanges& ch : got) {
      EXPECT_EQ(ch.Count, k.after.size());
      for (const auto& [i, row] : ch.Rows) {
        EXPECT_LT(i, k.after.size());
        // EXPECT_LT does not end the test, so the index is tested again before it is used on the
        // list.
        if (i < k.after.size()) {
          EXPECT_EQ(row.Key, k.after[i].Key());
        }
      }
    }
    stop();
  }
}

// The same on two threads: a reload's whole lists race with changes made
// for the longer list. No row may ever be blank.
TEST(Provider, ChangesRacingAReloadLeaveNoBlankRows) {
  const std::vector<config::Router> three = {router("a", "10.0.0.1"), router("b", "10.0.0.2"),
                                             router("c", "10.0.0.3")};
  // A prefix of the longer list, so keys at 0 and 1 match in both and only the count tells them
  // apart.
  const std::vector<config::Router> two(three.begin(), three.begin() + 2);
  // Without a service, changes that do not fit are dropped, so no snapshot can cover up a blank
  // row.
  auto p = NewProvider(nullptr, three);
  std::atomic<int> blank{0};
  // A blank row is what resizing leaves at an index that no row was stored for; it shows by its
  // empty name.
  auto noBlank = [&](const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      if (r.Name.empty()) ++blank;
    }
  };
  auto stop = p->SubscribeChanges([&](const RowChanges&) { noBlank(p->Rows()); });
  std::atomic<bool> done{false};
  std::thread reloads([&] {
    for (int i = 0; i < 20000; ++i) p->Publish(UnknownStatuses(i % 2 == 0 ? two : three));
    done = true;
  });
  std::thread checks([&] {
    auto statuses = UnknownStatuses(three);
    for (size_t k = 0; !done; k = (k + 1) % 3) {
      // Flipped each time so that the row mostly differs from the one held and is really stored.
      statuses[k].Checking = !statuses[k].Checking;
      p->PublishChanges({3, {{k, statuses[k]}}});
      noBlank(p->Rows());
    }
  });
  reloads.join();
  checks.join();
  stop();
  noBlank(p->Rows());
  EXPECT_EQ(blank.load(), 0);
}

TEST(Provider, PublishersReadersAndSubscribersOnManyThreads) {
  const std::vector<config::Router> routers = {router("a", "10.0.0.1"), router("b", "10.0.0.2"),
                                               router("c", "10.0.0.3")};
  auto p = NewProvider(nullptr, routers);
  std::atomic<bool> done{false};
  // Declared outside the reader's loop because a queued delivery may still call the callback after
  // its stop() has returned.
  std::atomic<int> calls{0};
  std::thread reader([&] {
    while (!done) {
      auto stop = p->SubscribeChanges([&](const RowChanges&) { ++calls; });
      EXPECT_LE(p->Rows().size(), 3u);
      stop();
    }
  });
  // Each publisher flips its own copy of the statuses, and the seed starts them on different rows.
  // Whole lists go out at 0, 500, 1000 and 1500, single changes in between.
  auto publisher = [&](int seed) {
    auto statuses = UnknownStatuses(routers);
    for (int i = 0; i < 2000; ++i) {
      const size_t k = static_cast<size_t>(i + seed) % 3;
      statuses[k].Checking = !statuses[k].Checking;
      if (i % 500 == 0) {
        p->Publish(statuses);
      } else {
        p->PublishChanges({3, {{k, statuses[k]}}});
      }
    }
  };
  std::thread one(publisher, 0), two(publisher, 1);
  one.join();
  two.join();
  done = true;
  reader.join();
  // Which thread stored last is open, so only the count is certain.
  EXPECT_EQ(p->Rows().size(), 3u);
}

TEST(Provider, SubscribersHearPublicationsInTheOrderStored) {
  const config::Router edge = router("edge", "10.0.0.1");
  auto p = NewProvider(nullptr, {edge});
  // Each call carries another text, so its row differs from the one held and is told.
  auto failed = [&](std::string text) {
    monitor::Status s;
    s.Router = edge;
    s.Error = std::move(text);
    s.CheckedAt = std::chrono::system_clock::now();
    monitor::Changes c;
    c.Count = 1;
    c.Statuses.emplace_back(0, s);
    return c;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool firstInside = false, secondStored = false;
  std::vector<std::string> seen;
  // The first delivery is held until a second publication, from another
  // thread, has been stored: it must still be heard second.
  auto stop = p->SubscribeChanges([&](const RowChanges& c) {
    std::unique_lock lock(mu);
    if (!firstInside) {
      firstInside = true;
      cv.notify_all();
      // Waiting releases mu, so the second thread can report its store. The time limit keeps the
      // test from hanging if that publication were to wait for this callback to finish.
      cv.wait_for(lock, 2s, [&] { return secondStored; });
    }
    seen.push_back(c.Rows.at(0).second.Error);
  });
  std::thread first([&] { p->PublishChanges(failed("first")); });
  {
    std::unique_lock lock(mu);
    // The second publication must not start before the first is inside its callback, or their
    // order would be left to chance.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return firstInside; }));
  }
  std::thread second([&] {
    // Returns without running the callback, since the first thread is still sending; that thread
    // delivers this publication after its own.
    p->PublishChanges(failed("second"));
    std::lock_guard lock(mu);
    secondStored = true;
    cv.notify_all();
  });
  first.join();
  second.join();
  stop();
  // Both threads have been joined, so seen is complete and can be read without mu.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(p->Rows()[0].Error, "second");
}

}  // namespace
}  // namespace korbo::rows
