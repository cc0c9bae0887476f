/*
 * Keeps the muted routers in memory and in a JSON file, and works out whether a router is held
 * back now and until when. The constructor loads the file once; from then on memory leads and the
 * file is rewritten whole from it. A change takes saveMu_, then mu_ to alter the map and encode
 * it, and lets go of mu_ before writing, so queries do not wait for the disk. A query looks for a
 * mute first and turns to the maintenance windows when there is none. Expired mutes can stay in
 * the map until the next encode, so lookups check the end time too.
 */
#include "alerts/silences.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "alerts/message.h"
#include "config/storage.h"

namespace korbo::alerts {

namespace {

using Json = nlohmann::ordered_json;

// The two platforms take the arguments in opposite order. Both forms fill the caller's struct, so
// threads do not share a buffer as they would with std::localtime.
std::tm localCalendar(WallClock::time_point at) {
  const std::time_t t = WallClock::to_time_t(at);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

// The end itself is outside the mute: one until 02:05:26 is over at 02:05:26.
bool expired(const Mute& m, WallClock::time_point at) { return m.Until && *m.Until <= at; }

// The mutes of a file's text, or why it is not a mutes file. The reasons
// quote nothing of the text.
base::Result<std::unordered_map<std::string, Mute>> decode(std::string_view text) {
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::Errorf("not JSON");
  if (!doc.is_object()) return base::Errorf("expected an object");
  std::unordered_map<std::string, Mute> out;
  auto list = doc.find("mutes");
  // An object without "mutes", or with null there, holds no mutes and is not an error.
  if (list == doc.end() || list->is_null()) return out;
  if (!list->is_array()) return base::Errorf("mutes: expected an array");
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& m = (*list)[i];
    auto bad = [i](std::string_view what) { return base::Errorf("mute {}: {}", i + 1, what); };
    if (!m.is_object()) return bad("expected an object");
    auto router = m.find("router");
    if (router == m.end() || !router->is_string() ||
        router->get_ref<const std::string&>().empty()) {
      return bad("router: expected a router's key");
    }
    Mute mute;
    if (auto until = m.find("until"); until != m.end() && !until->is_null()) {
      // A value that is not a string, such as 5, leaves Until empty and fails the next check;
      // otherwise it would pass as a mute without end.
      if (until->is_string()) mute.Until = ParseRFC3339(until->get_ref<const std::string&>());
      if (!mute.Until) return bad("until: expected a time as 2026-12-18T08:00:00Z, or null");
    }
    // For a router listed twice the later entry counts.
    out[router->get<std::string>()] = mute;
  }
  return out;
}

}  // namespace

LocalTime LocalTimeOf(WallClock::time_point at) {
  const std::tm tm = localCalendar(at);
  // tm_wday counts from Sunday as 0: Sunday gives (0 + 6) % 7 = 6, Monday (1 + 6) % 7 = 0.
  return {.Weekday = (tm.tm_wday + 6) % 7, .Minute = tm.tm_hour * 60 + tm.tm_min};
}

WallClock::time_point TomorrowMorning(WallClock::time_point now) {
  std::tm tm = localCalendar(now);
  // This may run past the end of the month: mktime turns December 32 into January 1.
  tm.tm_mday += 1;
  tm.tm_hour = 8;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;  // whatever holds tomorrow
  return WallClock::from_time_t(std::mktime(&tm));
}

Silences::Silences(Options options) : opts_(std::move(options)) { load(); }

WallClock::time_point Silences::now() const { return opts_.Now ? opts_.Now() : WallClock::now(); }

void Silences::load() {
  if (opts_.Path.empty()) return;
  bool missing = false;
  auto text = config::ReadSmallFile(opts_.Path, kMaxMutesFileBytes, &missing);
  if (missing) return;
  base::Result<std::unordered_map<std::string, alerts::Mute>> mutes = text.err;
  if (!text.err) mutes = decode(text.value);
  if (mutes.err) {
    // Read errors name the path already.
    const std::string why = text.err ? text.err.Text() : opts_.Path + ": " + mutes.err.Text();
    if (opts_.Log) {
      opts_.Log(fmt::format(
          "mutes: {}; no router is muted, and the file is replaced at the next mute", why));
    }
    return;
  }
  const auto at = now();
  // Dropped from memory here; the file keeps them until its next write.
  std::erase_if(mutes.value, [&](const auto& e) { return expired(e.second, at); });
  base::MutexLock lock(mu_);
  mutes_ = std::move(mutes.value);
}

base::Error Silences::Mute(const std::vector<std::string>& keys,
                           std::optional<WallClock::time_point> until) {
  const auto at = now();
  base::MutexLock save(saveMu_);
  std::string text;
  {
    base::MutexLock lock(mu_);
    for (const std::string& key : keys) mutes_[key] = alerts::Mute{until};
    // Encoded under the same lock as the change, so the text is exactly the state this change
    // left.
    text = encode(at);
  }
  return write(text);
}

base::Error Silences::Unmute(const std::vector<std::string>& keys) {
  const auto at = now();
  base::MutexLock save(saveMu_);
  std::string text;
  {
    base::MutexLock lock(mu_);
    size_t ended = 0;
    for (const std::string& key : keys) ended += mutes_.erase(key);
    // Nothing was erased, so the file is left alone. A mute that has expired but is still in the
    // map counts as erased and does cause a write.
    if (ended == 0) return {};
    text = encode(at);
  }
  return write(text);
}

// The pointer leads into mutes_ and is good only while mu_ is held; MuteOf and SilenceOf copy from
// it before they let go.
const Mute* Silences::muteAt(const std::string& key, WallClock::time_point at) const {
  auto it = mutes_.find(key);
  return it == mutes_.end() || expired(it->second, at) ? nullptr : &it->second;
}

std::optional<Mute> Silences::MuteOf(const std::string& key) const {
  const auto at = now();
  base::MutexLock lock(mu_);
  const alerts::Mute* m = muteAt(key, at);
  return m != nullptr ? std::optional<alerts::Mute>(*m) : std::nullopt;
}

void Silences::SetRouters(const std::vector<config::Router>& routers) {
  std::unordered_map<std::string, std::vector<config::MaintenanceWindow>> windows;
  std::unordered_set<std::string> keys;
  for (const auto& r : routers) {
    keys.insert(r.Key());
    if (!r.Maintenance.empty()) windows[r.Key()] = r.Maintenance;
  }
  base::MutexLock lock(mu_);
  windows_ = std::move(windows);
  // Bounded by the list: a mute outlives neither its router nor a rename.
  std::erase_if(mutes_, [&](const auto& e) { return keys.count(e.first) == 0; });
}

LocalTime Silences::local(WallClock::time_point at) const {
  return opts_.Local ? opts_.Local(at) : LocalTimeOf(at);
}

std::optional<WallClock::time_point> Silences::endOfHold(
    const std::vector<config::MaintenanceWindow>& windows, WallClock::time_point at) const {
  using std::chrono::minutes;
  constexpr int kDay = 24 * 60;
  const LocalTime now = local(at);
  // Zones are whole minutes off UTC: a local minute starts with a UTC one.
  const auto minuteStart = std::chrono::floor<minutes>(at);
  std::optional<WallClock::time_point> end;
  for (const config::MaintenanceWindow& w : windows) {
    if (!w.Contains(now.Weekday, now.Minute)) continue;
    // A window is shorter than a day: it ends at the next To after `at`.
    const int ahead = w.To > now.Minute ? w.To - now.Minute : w.To + kDay - now.Minute;
    // With To = 30 at 23:45 (minute 1425), ahead is 30 + 1440 - 1425 = 45, which leads to 00:30.
    WallClock::time_point ends = minuteStart + minutes(ahead);
    // Across a change of the clocks the minute reached is off by the shift.
    const int off = ((local(ends).Minute - w.To) % kDay + kDay + kDay / 2) % kDay - kDay / 2;
    // An end of 04:00 (240) reached as 05:00 (300) gives 60 and moves back an hour. The half-day
    // wrap keeps the sign right over midnight: 00:30 reached as 23:30 is 1410 - 30 = 1380, which
    // becomes -60 and moves the end an hour on.
    ends -= minutes(off);
    if (!end || ends > *end) end = ends;
  }
  return end;
}

Silence Silences::SilenceOf(const std::string& key) const {
  const auto at = now();
  base::MutexLock lock(mu_);
  if (const alerts::Mute* m = muteAt(key, at)) return {.Why = Silence::kMuted, .Until = m->Until};
  auto it = windows_.find(key);
  if (it == windows_.end()) return {};
  std::optional<WallClock::time_point> end = endOfHold(it->second, at);
  if (!end) return {};
  // Windows that follow on hold as one; a week of them is as far as it goes.
  for (int i = 0; i < 7 * 24; ++i) {
    // Asks again at the end just found: 01:00 to 02:00 and 02:00 to 04:00 give 02:00, then 04:00,
    // then none. The bound stops the search when the windows leave no gap at all.
    std::optional<WallClock::time_point> next = endOfHold(it->second, *end);
    if (!next || *next <= *end) break;
    end = next;
  }
  return {.Why = Silence::kMaintenance, .Until = end};
}

bool Silences::Silenced(const std::string& key) const {
  return SilenceOf(key).Why != Silence::kNone;
}

std::string Silences::encode(WallClock::time_point at) {
  std::erase_if(mutes_, [&](const auto& e) { return expired(e.second, at); });
  std::vector<std::pair<std::string, alerts::Mute>> sorted(mutes_.begin(), mutes_.end());
  // The map has no fixed order; sorting gives the same text for the same mutes.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json list = Json::array();
  for (const auto& [key, m] : sorted) {
    Json item = Json::object();
    item["router"] = key;
    item["until"] = m.Until ? Json(RFC3339(*m.Until)) : Json(nullptr);
    list.push_back(std::move(item));
  }
  Json doc = Json::object();
  doc["mutes"] = std::move(list);
  // Keys came from routers.json as read, so they are valid UTF-8; replace
  // anything else rather than fail the save.
  return doc.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) + "\n";
}

base::Error Silences::write(const std::string& text) {
  if (opts_.Path.empty()) return {};
  base::Error err;
  const std::filesystem::path dir = std::filesystem::path(opts_.Path).parent_path();
  // A bare file name has no parent directory, so there is nothing to create.
  if (!dir.empty()) err = config::MakeDirs(dir.string());
  if (!err) err = config::writeFileAtomic(opts_.Path, text);
  if (!err) return {};
  err = base::Wrapf(err, "mutes: {}", err);
  if (opts_.Log) opts_.Log(fmt::format("{}; the mutes hold until Korbo stops", err.Text()));
  // Mute and Unmute have changed mutes_ by now and do not undo it on this error.
  return err;
}

}  // namespace korbo::alerts
