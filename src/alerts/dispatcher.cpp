// The worker that takes deliveries as they fall due, one attempt at a time.
#include "alerts/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "alerts/message.h"
#include "base/text.h"
#include "base/thread_name.h"

namespace korbo::alerts {
namespace {

using Steady = std::chrono::steady_clock;

// Whole seconds read as seconds, anything else as milliseconds: 5000 ms gives "5 s", 1500 ms gives
// "1500 ms", and zero gives "0 s".
std::string waitText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::string quoted(const std::string& title) { return base::Quote(base::Shorten(title, 64)); }

Alert testAlert() {
  return Alert{.Title = "Korbo test alert",
               .Text = "This is a test of alert delivery from Korbo. No router is affected.",
               .Kind = "test",
               .Time = std::chrono::system_clock::now()};
}

}  // namespace

// Members are built in the order they are declared, so the mutex, the queue and the transfer exist
// before the worker enters run(), which uses them at once.
Dispatcher::Dispatcher(Options options)
    : options_(std::move(options)), transfer_(options_.Attempt), worker_([this] { run(); }) {}

Dispatcher::~Dispatcher() { Stop(); }

// Channels are shared and const, so a queued delivery keeps its target and label after SetChannels
// has replaced the list.
std::vector<std::shared_ptr<const Dispatcher::Channel>> Dispatcher::channelsOf(
    const config::Alerts& alerts) {
  std::vector<std::shared_ptr<const Channel>> out;
  for (size_t i = 0; i < alerts.Webhooks.size(); ++i) {
    const config::Webhook& w = alerts.Webhooks[i];
    out.push_back(std::make_shared<const Channel>(
        Channel{fmt::format("webhook {} ({})", i + 1, w.Host()), w}));
  }
  if (alerts.Email.Enabled()) {
    out.push_back(std::make_shared<const Channel>(
        Channel{fmt::format("e-mail ({})", base::TrimSpace(alerts.Email.Server)), alerts.Email}));
  }
  return out;
}

void Dispatcher::SetChannels(const config::Alerts& alerts) {
  auto channels = channelsOf(alerts);
  base::MutexLock lock(mu_);
  channels_ = std::move(channels);
}

void Dispatcher::Send(const Alert& alert) {
  auto shared = std::make_shared<const Alert>(alert);
  // An empty Backoff has no front(), hence the separate case: the single attempt is due at once.
  const auto firstWait =
      options_.Backoff.empty() ? std::chrono::milliseconds(0) : options_.Backoff.front();
  std::vector<std::string> lines;
  {
    base::MutexLock lock(mu_);
    if (stopping_) return;
    for (const auto& channel : channels_) {
      queue_.push_back(Delivery{.alert = shared,
                                .channel = channel,
                                .seq = nextSeq_++,
                                .due = Steady::now() + firstWait});
      ++fresh_;
    }
    // The oldest untried delivery gives way: a newer alert says more about
    // the state the routers are in now.
    while (fresh_ > options_.QueueLimit) {
      // fresh_ counts the queued deliveries with no attempt made, so above the limit the search
      // finds one. New ones are appended at the back, which makes the first match the oldest. With
      // a limit of 100, 99 waiting and three channels, fresh_ reaches 102 and two are dropped.
      auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                 [](const Delivery& d) { return d.attempts == 0; });
      // The outcome is only stored here, because OnOutcome belongs on the worker thread; run()
      // reports it on its next turn.
      dropped_.push_back(Outcome{.Channel = oldest->channel->Label,
                                 .Title = oldest->alert->Title,
                                 .Answer = "dropped: too many alerts waiting"});
      lines.push_back(fmt::format("alerts: too many alerts waiting: dropped {} for {}",
                                  quoted(oldest->alert->Title), oldest->channel->Label));
      queue_.erase(oldest);
      --fresh_;
    }
  }
  wake_.NotifyOne();
  for (const std::string& line : lines) log(line);
}

void Dispatcher::SendTest(const config::Alerts& alerts,
                          std::function<void(std::vector<Outcome>)> done) {
  auto channels = channelsOf(alerts);
  {
    base::MutexLock lock(mu_);
    if (stopping_) return;
    tests_.push_back(Test{std::move(channels), std::move(done)});
  }
  wake_.NotifyOne();
}

void Dispatcher::Stop() {
  // A second caller arriving while the first is still joining waits in call_once, so the worker
  // has ended whenever Stop returns.
  std::call_once(stopped_, [this] {
    {
      base::MutexLock lock(mu_);
      stopping_ = true;
      queue_.clear();
      tests_.clear();
      dropped_.clear();
    }
    // stopping_ is set before the cancel, so a worker whose attempt is cut short sees it when it
    // locks again and leaves. The lock is already released, since the worker needs it to finish
    // before the join.
    transfer_.Cancel();
    wake_.NotifyAll();
    worker_.join();
  });
}

void Dispatcher::log(const std::string& line) const {
  if (options_.Log) options_.Log(line);
}

void Dispatcher::report(const Outcome& outcome) const {
  if (options_.OnOutcome) options_.OnOutcome(outcome);
}

// Makes one attempt and leaves retrying to the caller. For e-mail, an empty `mail` is filled on
// the first call; later calls send the same text with the same message id. Webhooks leave it
// untouched.
Attempt Dispatcher::attempt(const Channel& channel, const Alert& alert, std::string* mail) {
  if (const auto* hook = std::get_if<config::Webhook>(&channel.Target)) {
    return transfer_.Post(*hook, alert);
  }
  const auto& email = std::get<config::Email>(channel.Target);
  if (mail->empty()) {
    const auto now = std::chrono::system_clock::now();
    *mail = BuildMail(alert, email, now, NewMessageId(email.From, now));
  }
  return transfer_.Mail(email, *mail);
}

// Each turn starts with the lock held and handles one thing: drops, then a test, then the earliest
// delivery. The lock is released around attempts and callbacks, so the state may have changed and
// is looked at afresh on the next turn.
void Dispatcher::run() {
  base::NameThisThread("korbo-alerts");
  const int attempts = std::max<int>(1, static_cast<int>(options_.Backoff.size()));
  base::MutexLock lock(mu_);
  while (!stopping_) {
    if (!dropped_.empty()) {
      std::vector<Outcome> dropped = std::move(dropped_);
      dropped_.clear();
      lock.Unlock();
      for (const Outcome& o : dropped) report(o);
      lock.Lock();
      continue;
    }
    if (!tests_.empty()) {
      Test test = std::move(tests_.front());
      tests_.pop_front();
      lock.Unlock();
      const Alert alert = testAlert();
      std::vector<Outcome> outcomes;
      for (const auto& channel : test.channels) {
        std::string mail;
        Attempt a = attempt(*channel, alert, &mail);
        if (!a.Ok) log(fmt::format("alerts: test of {} failed: {}", channel->Label, a.Answer));
        outcomes.push_back(Outcome{.Channel = channel->Label,
                                   .Title = alert.Title,
                                   .Ok = a.Ok,
                                   .Attempts = 1,
                                   .Answer = std::move(a.Answer)});
      }
      lock.Lock();
      if (stopping_) break;
      lock.Unlock();
      if (test.done) test.done(std::move(outcomes));
      lock.Lock();
      continue;
    }
    if (queue_.empty()) {
      wake_.Wait(mu_);
      continue;
    }
    // Earliest due first; of equal ones, the older.
    auto next = std::min_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next->due > Steady::now()) {
      // A wait may end because something earlier was queued or Stop emptied the queue, and `next`
      // may no longer be valid, so the choice is made again.
      wake_.WaitUntil(mu_, next->due);
      continue;
    }
    // Taken out of the queue before unlocking, as Send and Stop may change the queue during the
    // attempt.
    Delivery d = std::move(*next);
    queue_.erase(next);
    if (d.attempts == 0) --fresh_;
    lock.Unlock();

    Attempt a = attempt(*d.channel, *d.alert, &d.mail);
    ++d.attempts;
    std::string line;
    bool again = false;
    if (!a.Ok && a.Retry && d.attempts < attempts) {
      again = true;
      // d.attempts is already counted up, so it indexes the wait before the next attempt. With
      // waits of 0, 5 and 30 s, the first failure gives 5 s, the second 30 s, and the third ends
      // the delivery. The wait runs from the failure.
      const auto wait = options_.Backoff[static_cast<size_t>(d.attempts)];
      d.due = Steady::now() + wait;
      line = fmt::format("alerts: {}: attempt {} of {} failed: {}; trying again in {}",
                         d.channel->Label, d.attempts, attempts, a.Answer, waitText(wait));
    } else if (!a.Ok) {
      line = fmt::format("alerts: {}: {} not delivered after {} attempt{}: {}", d.channel->Label,
                         quoted(d.alert->Title), d.attempts, d.attempts == 1 ? "" : "s", a.Answer);
    }

    lock.Lock();
    if (stopping_) break;
    // fresh_ stays as it is: a retry does not count towards QueueLimit and cannot be dropped for
    // it. `d` is moved from here, and the report below reads it only when there is no retry.
    if (again) queue_.push_back(std::move(d));
    lock.Unlock();
    if (!line.empty()) log(line);
    if (!again) {
      report(Outcome{.Channel = d.channel->Label,
                     .Title = d.alert->Title,
                     .Ok = a.Ok,
                     .Attempts = d.attempts,
                     .Answer = std::move(a.Answer)});
    }
    lock.Lock();
  }
}

}  // namespace korbo::alerts
