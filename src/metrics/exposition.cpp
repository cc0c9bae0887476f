#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "metrics/families.h"
#include "metrics/gzip.h"
#include "mikrotik/health.h"
#include "rows/facts.h"
#include "version/version.h"

namespace korbo::metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Whole milliseconds and microseconds: finer digits are noise that only
// lengthens every line of a large scrape.
double seconds(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  return static_cast<double>(ms.count()) / 1e3;
}

double seconds(std::chrono::nanoseconds d) {
  return std::round(static_cast<double>(d.count()) / 1e3) / 1e6;
}

constexpr std::chrono::system_clock::time_point kNever{};

// The families, in the order they are written; all gauges.
enum Family : size_t {
  kUp,
  kDuration,
  kLastSuccess,
  kInfo,
  kUptime,
  kCPU,
  kMemFree,
  kMemTotal,
  kTemperature,
  kVoltage,
  kFan,
  kPSU,
  kOSUpdate,
  kFirmwareUpdate,
  kRound,
  kRouters,
  kReload,
  kBuild,
  kFamilies
};

struct FamilyText {
  std::string_view name;
  std::string_view help;
};

constexpr FamilyText kFamily[kFamilies] = {
    {"korbo_router_up",
     "Whether the router's last check succeeded (1) or failed (0); absent until its first check "
     "has ended."},
    {"korbo_router_check_duration_seconds", "How long the router's last check took."},
    {"korbo_router_last_success_timestamp_seconds",
     "When a check last found the router online, in seconds since the Unix epoch."},
    {"korbo_router_info",
     "Facts of the router as its last check read them; a label is empty when unknown."},
    {"korbo_router_uptime_seconds", "How long the router has been running, while online."},
    {"korbo_router_cpu_load_ratio", "The router's CPU load, from 0 to 1."},
    {"korbo_router_memory_free_bytes", "The router's free memory."},
    {"korbo_router_memory_total_bytes", "The router's total memory."},
    {"korbo_router_temperature_celsius", "A temperature sensor of the router."},
    {"korbo_router_voltage_volts", "A voltage sensor of the router."},
    {"korbo_router_fan_speed_rpm", "A fan of the router, in revolutions per minute."},
    {"korbo_router_psu_ok", "Whether a power supply of the router says ok (1) or not (0)."},
    {"korbo_router_os_update_available",
     "Whether a newer RouterOS version than the installed one is available (1) or not (0); "
     "absent when unknown."},
    {"korbo_router_firmware_update_available",
     "Whether the router's upgrade firmware is newer than its current one (1) or not (0); absent "
     "when unknown."},
    {"korbo_round_duration_seconds",
     "How long the last round of checks took, from its start to its last check's end; absent "
     "before the first."},
    {"korbo_routers",
     "Routers by the outcome of their last check; checking: no check of the router has ended "
     "yet."},
    {"korbo_config_last_reload_successful",
     "Whether the last read of the configuration files succeeded (1) or not (0)."},
    {"korbo_build_info", "The version of Korbo that serves these metrics."},
};

struct Label {
  std::string_view name;
  std::string_view value;
};

// The family of a sensor's series, with its value; none for a sensor that
// has none (power, current, a number of unknown unit, a non-number).
std::optional<Family> familyOf(const mikrotik::Sensor& s, double* value) {
  if (mikrotik::IsPowerSupplyState(s)) {
    *value = mikrotik::IsFailedPowerSupply(s) ? 0 : 1;
    return kPSU;
  }
  if (!s.Number) return std::nullopt;
  *value = *s.Number;
  switch (s.Kind) {
    case mikrotik::SensorKind::kTemperature:
      return kTemperature;
    case mikrotik::SensorKind::kVoltage:
      return kVoltage;
    case mikrotik::SensorKind::kFan:
      return kFan;
    default:
      return std::nullopt;
  }
}

// What a router's last check came to, for korbo_routers{status}.
enum Outcome : size_t { kOnline, kOffline, kChecking, kOutcomes };

// A router's sensor names so far: a scan of a few beats hashing them, and a
// router that sends hundreds gets a set.
class sensorNames {
 public:
  void Clear(size_t count) {
    many_ = count > kScanned;
    few_.clear();
    if (many_) manySet_.clear();
  }
  // Whether `name` is new to this router.
  bool Insert(std::string_view name) {
    if (many_) return manySet_.insert(name).second;
    if (std::find(few_.begin(), few_.end(), name) != few_.end()) return false;
    few_.push_back(name);
    return true;
  }

 private:
  static constexpr size_t kScanned = 32;
  bool many_ = false;
  std::vector<std::string_view> few_;
  std::unordered_set<std::string_view> manySet_;
};

// Every series of a scrape, walked once, into either form: prometheus-cpp's
// families or the text. A sink has
//   Router(label)                     the router whose series follow;
//   Add(family, value, extra)         a series of that router, with the
//                                     `router` label and `extra` after it;
//   AddOwn(family, value, labels)     a series of the program's own.

// One router's series, after sink.Router(its label).
template <class Sink>
Outcome walkRouter(const monitor::Status& st, Sink& sink, sensorNames& seen) {
  const mikrotik::DeviceInfo& info = st.Info;
  const std::string endpoint = st.Router.Endpoint();
  const Label facts[] = {{"address", endpoint},     {"identity", info.Identity},
                         {"model", info.Model},     {"board", info.BoardName},
                         {"version", info.Version}, {"firmware", info.CurrentFirmware}};
  sink.Add(kInfo, 1, facts);
  if (st.LastSuccessAt != kNever) sink.Add(kLastSuccess, seconds(st.LastSuccessAt), {});
  // A round marks every router Checking and leaves the last result in
  // place: the series stay those of the last check that ended.
  if (st.CheckedAt == kNever) return kChecking;
  sink.Add(kUp, st.Online ? 1 : 0, {});
  sink.Add(kDuration, seconds(st.Latency), {});
  // A failed check clears the facts, so what follows is the last success's.
  if (!st.Online) return kOffline;
  if (auto up = rows::UptimeSeconds(info.Uptime)) sink.Add(kUptime, static_cast<double>(*up), {});
  const mikrotik::Health& h = info.Health;
  if (h.CPULoad) sink.Add(kCPU, static_cast<double>(*h.CPULoad) / 100, {});
  if (h.FreeMemory) sink.Add(kMemFree, static_cast<double>(*h.FreeMemory), {});
  if (h.TotalMemory) sink.Add(kMemTotal, static_cast<double>(*h.TotalMemory), {});
  if (h.Sensors) {
    // A router that names two sensors alike would make two series alike,
    // and Prometheus would refuse the whole scrape: the first one counts.
    seen.Clear(h.Sensors->size());
    for (const mikrotik::Sensor& s : *h.Sensors) {
      double value = 0;
      const std::optional<Family> fam = familyOf(s, &value);
      if (!fam || !seen.Insert(s.Name)) continue;
      const Label sensor[] = {{"sensor", s.Name}};
      sink.Add(*fam, value, sensor);
    }
  }
  if (!h.InstalledVersion.empty() && !h.LatestVersion.empty()) {
    sink.Add(kOSUpdate, mikrotik::OSUpdateAvailable(h) ? 1 : 0, {});
  }
  if (!info.CurrentFirmware.empty() && !info.UpgradeFirmware.empty()) {
    sink.Add(kFirmwareUpdate,
             mikrotik::FirmwareUpdateAvailable(info.CurrentFirmware, info.UpgradeFirmware) ? 1 : 0,
             {});
  }
  return kOnline;
}

// The program's own series, after every router's.
template <class Sink>
void walkOwn(const Figures& f, const std::array<size_t, kOutcomes>& outcomes, Sink& sink) {
  if (f.LastRound) sink.AddOwn(kRound, seconds(*f.LastRound), {});
  const Label on[] = {{"status", "online"}}, off[] = {{"status", "offline"}},
              wait[] = {{"status", "checking"}};
  sink.AddOwn(kRouters, static_cast<double>(outcomes[kOnline]), on);
  sink.AddOwn(kRouters, static_cast<double>(outcomes[kOffline]), off);
  sink.AddOwn(kRouters, static_cast<double>(outcomes[kChecking]), wait);
  sink.AddOwn(kReload, f.ConfigReloadOk ? 1 : 0, {});
  const std::string version(version::Version());
  const Label build[] = {{"version", version}};
  sink.AddOwn(kBuild, 1, build);
}

template <class Sink>
void walk(const Figures& f, Sink& sink) {
  const std::vector<std::string> labels = RouterLabels(f.Statuses);
  std::array<size_t, kOutcomes> outcomes{};
  sensorNames seen;
  for (size_t i = 0; i < f.Statuses.size(); ++i) {
    sink.Router(labels[i]);
    ++outcomes[walkRouter(f.Statuses[i], sink, seen)];
  }
  walkOwn(f, outcomes, sink);
}

// The families as prometheus-cpp holds them: what a Collectable gives.
class familiesSink {
 public:
  explicit familiesSink(size_t routers) {
    for (size_t i = 0; i < kFamilies; ++i) {
      fams_[i] = MetricFamily{.name = std::string(kFamily[i].name),
                              .help = std::string(kFamily[i].help),
                              .type = MetricType::Gauge};
    }
    for (Family fam : {kUp, kDuration, kLastSuccess, kInfo, kUptime, kCPU, kMemFree, kMemTotal,
                       kOSUpdate, kFirmwareUpdate}) {
      fams_[fam].metric.reserve(routers);
    }
  }

  void Router(const std::string& label) { router_ = &label; }
  void Add(Family fam, double value, std::span<const Label> extra) {
    ClientMetric& m = fams_[fam].metric.emplace_back();
    m.label.reserve(1 + extra.size());
    m.label.push_back({"router", *router_});
    for (const Label& l : extra) m.label.push_back({std::string(l.name), std::string(l.value)});
    m.gauge.value = value;
  }
  void AddOwn(Family fam, double value, std::span<const Label> labels) {
    ClientMetric& m = fams_[fam].metric.emplace_back();
    for (const Label& l : labels) m.label.push_back({std::string(l.name), std::string(l.value)});
    m.gauge.value = value;
  }

  std::vector<MetricFamily> Take() {
    std::vector<MetricFamily> out;
    for (auto& fam : fams_) {
      if (!fam.metric.empty()) out.push_back(std::move(fam));
    }
    return out;
  }

 private:
  MetricFamily fams_[kFamilies];
  const std::string* router_ = nullptr;
};

// The text format written straight from the figures: the bytes
// prometheus-cpp's TextSerializer writes for the families above (the test
// holds the two alike), without a ClientMetric and its labels made for every
// series of a large scrape, and with each router's label escaped once. A
// router's lines are kept, gathered by family, until its status changes;
// a scrape copies them into place. Each line gets room for its longest form
// at once, and its pieces are copied in without a check each
// (bench/results/metrics-scrape.txt).

// Label values escape \, " and a line end; HELP text \ and a line end.
char* putEscaped(char* p, std::string_view s, bool quote) {
  for (const char c : s) {
    if (c > '"' && c != '\\') {
      *p++ = c;
    } else if (c == '\\' || c == '\n' || (quote && c == '"')) {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c;
    } else {
      *p++ = c;
    }
  }
  return p;
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The most a value takes ("%.16g" of a double).
constexpr size_t kValueRoom = 32;

char* putValue(char* p, double v) {
  if (std::isnan(v)) return put(p, "Nan");
  if (std::isinf(v)) return put(p, v < 0 ? "-Inf" : "+Inf");
  if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
    // Most values are whole (states, bytes, seconds): integer digits are
    // what "%.16g" writes for them, several times faster.
    return std::to_chars(p, p + kValueRoom, static_cast<int64_t>(v)).ptr;
  }
  // "%.16g", as the library writes numbers: 1766000000.25, and never the
  // shorter but different 1.766e+09.
  return std::to_chars(p, p + kValueRoom, v, std::chars_format::general,
                       std::numeric_limits<double>::max_digits10 - 1)
      .ptr;
}

// One family's lines, in a buffer that is never filled with zeros first:
// it is written over at once.
class lines {
 public:
  void Reserve(size_t n) { grow(n); }
  // Room for `n` more bytes; Commit takes what was written into it.
  char* Room(size_t n) {
    if (used_ + n > cap_) grow(std::max(cap_ * 2, used_ + n));
    return buf_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - buf_.get()); }
  std::string_view View() const { return {buf_.get(), used_}; }
  void Clear() { used_ = 0; }

 private:
  void grow(size_t cap) {
    auto next = std::make_unique_for_overwrite<char[]>(cap);
    if (used_ > 0) std::memcpy(next.get(), buf_.get(), used_);
    buf_ = std::move(next);
    cap_ = cap;
  }

  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t used_ = 0;
};

size_t labelsRoom(std::span<const Label> labels) {
  size_t n = 0;
  for (const Label& l : labels) n += l.name.size() + 4 + 2 * l.value.size();
  return n;
}

char* putLabels(char* p, std::span<const Label> labels, char sep) {
  for (const Label& l : labels) {
    *p++ = sep;
    p = put(p, l.name);
    p = put(p, "=\"");
    p = putEscaped(p, l.value, true);
    *p++ = '"';
    sep = ',';
  }
  return p;
}

char* putLine(char* p, std::string_view name, std::string_view router,
              std::span<const Label> labels, double value) {
  p = put(p, name);
  if (!router.empty()) {
    p = put(p, router);
    p = putLabels(p, labels, ',');
    *p++ = '}';
  } else if (!labels.empty()) {
    p = putLabels(p, labels, '{');
    *p++ = '}';
  }
  *p++ = ' ';
  p = putValue(p, value);
  *p++ = '\n';
  return p;
}

constexpr size_t kHeaderRoom = 32;

size_t headerRoom(Family fam) {
  return 2 * kFamily[fam].name.size() + 2 * kFamily[fam].help.size() + kHeaderRoom;
}

char* putHeader(char* p, Family fam) {
  p = put(p, "# HELP ");
  p = put(p, kFamily[fam].name);
  *p++ = ' ';
  p = putEscaped(p, kFamily[fam].help, false);
  p = put(p, "\n# TYPE ");
  p = put(p, kFamily[fam].name);
  return put(p, " gauge\n");
}

// The router families come first, the program's own after them.
constexpr size_t kRouterFamilies = kRound;

// One router's lines, gathered by family: those of family f run from
// at[f] to at[f + 1].
struct routerLines {
  uint64_t version = 0;  // of the status they were written from; 0: none
  Outcome outcome = kChecking;
  std::string text;
  std::array<uint32_t, kRouterFamilies + 1> at{};

  std::string_view Of(size_t fam) const { return {text.data() + at[fam], at[fam + 1] - at[fam]}; }
};

// Writes one router's lines, in the order its series come, and then puts
// them in family order.
class routerSink {
 public:
  void Router(std::string_view label) {
    router_.resize(10 + 2 * label.size());
    char* p = put(router_.data(), "{router=\"");
    p = putEscaped(p, label, true);
    *p++ = '"';
    router_.resize(static_cast<size_t>(p - router_.data()));
    scratch_.Clear();
    pieces_.clear();
  }
  void Add(Family fam, double value, std::span<const Label> extra) {
    const std::string_view name = kFamily[fam].name;
    const size_t from = scratch_.View().size();
    char* p = scratch_.Room(name.size() + router_.size() + labelsRoom(extra) + 3 + kValueRoom);
    scratch_.Commit(putLine(p, name, router_, extra, value));
    pieces_.push_back({fam, from, scratch_.View().size()});
  }
  void Finish(routerLines& out) {
    // A few pieces, mostly in order already (sensors interleave).
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const piece& a, const piece& b) { return a.fam < b.fam; });
    const std::string_view all = scratch_.View();
    out.text.resize(all.size());
    char* p = out.text.data();
    size_t next = 0;
    for (size_t fam = 0; fam < kRouterFamilies; ++fam) {
      out.at[fam] = static_cast<uint32_t>(p - out.text.data());
      for (; next < pieces_.size() && pieces_[next].fam == fam; ++next) {
        p = put(p, all.substr(pieces_[next].from, pieces_[next].to - pieces_[next].from));
      }
    }
    out.at[kRouterFamilies] = static_cast<uint32_t>(p - out.text.data());
  }

 private:
  struct piece {
    Family fam;
    size_t from, to;
  };
  std::string router_;
  lines scratch_;
  std::vector<piece> pieces_;
};

// The program's own lines, by family.
class ownSink {
 public:
  void AddOwn(Family fam, double value, std::span<const Label> labels) {
    const std::string_view name = kFamily[fam].name;
    char* p = lines_[fam].Room(name.size() + labelsRoom(labels) + 3 + kValueRoom);
    lines_[fam].Commit(putLine(p, name, {}, labels, value));
  }
  std::string_view Of(size_t fam) const { return lines_[fam].View(); }

 private:
  lines lines_[kFamilies];
};

}  // namespace

struct ExpositionWriter::Impl {
  uint64_t list = 0;  // the list version `routers` were written for; 0: none
  std::vector<std::string> labels;
  std::vector<routerLines> routers;
  routerSink sink;
  sensorNames seen;

  // The gzip coding keeps each family's lines of a block of routers
  // deflated apart, and deflates a block again once one of its routers'
  // lines were written again.
  static constexpr size_t kBlock = 64;
  struct block {
    bool stale = true;
    std::array<GzipPiece, kRouterFamilies> pieces;
  };
  std::vector<block> blocks;
  std::array<GzipPiece, kFamilies> headers;
  bool headersDeflated = false;
  std::unique_ptr<GzipPieces> deflater;

  // What a scrape of `f` writes besides the routers' kept lines.
  struct scrape {
    ownSink own;
    std::array<size_t, kRouterFamilies> bytes{};

    // The families with lines, in order: header(fam) and then
    // routers(fam) or own(fam, its lines).
    template <class Header, class Routers, class Own>
    void Layout(Header header, Routers routers, Own own) const {
      for (size_t fam = 0; fam < kFamilies; ++fam) {
        const bool mine = fam < kRouterFamilies;
        if (mine ? bytes[fam] == 0 : this->own.Of(fam).empty()) continue;
        header(static_cast<Family>(fam));
        if (mine) {
          routers(fam);
        } else {
          own(fam, this->own.Of(fam));
        }
      }
    }
  };

  // Writes again the lines of every router whose version changed.
  void update(const Figures& f, scrape& out) {
    const size_t n = f.Statuses.size();
    const bool versioned = f.Versions.List != 0 && f.Versions.Each.size() == n;
    // Labels hang on names and addresses, which change only with the list.
    if (!versioned || f.Versions.List != list || routers.size() != n) {
      labels = RouterLabels(f.Statuses);
      routers.assign(n, {});
      blocks.assign((n + kBlock - 1) / kBlock, {});
      list = versioned ? f.Versions.List : 0;
    }
    std::array<size_t, kOutcomes> outcomes{};
    for (size_t i = 0; i < n; ++i) {
      routerLines& r = routers[i];
      const uint64_t version = versioned ? f.Versions.Each[i] : 0;
      if (version == 0 || r.version != version) {
        sink.Router(labels[i]);
        r.outcome = walkRouter(f.Statuses[i], sink, seen);
        sink.Finish(r);
        r.version = version;
        blocks[i / kBlock].stale = true;
      }
      ++outcomes[r.outcome];
      for (size_t fam = 0; fam < kRouterFamilies; ++fam) out.bytes[fam] += r.Of(fam).size();
    }
    walkOwn(f, outcomes, out.own);
  }

  bool deflateBlock(size_t b, std::string& scratch) {
    const size_t from = b * kBlock, to = std::min(routers.size(), from + kBlock);
    for (size_t fam = 0; fam < kRouterFamilies; ++fam) {
      scratch.clear();
      for (size_t i = from; i < to; ++i) scratch += routers[i].Of(fam);
      if (!deflater->Deflate(scratch, blocks[b].pieces[fam])) return false;
    }
    blocks[b].stale = false;
    return true;
  }
};

ExpositionWriter::ExpositionWriter() : impl_(std::make_unique<Impl>()) {}
ExpositionWriter::~ExpositionWriter() = default;

std::string ExpositionWriter::Text(const Figures& f) {
  Impl& m = *impl_;
  Impl::scrape s;
  m.update(f, s);
  size_t size = 0;
  for (size_t fam = 0; fam < kFamilies; ++fam) {
    size += headerRoom(static_cast<Family>(fam)) +
            (fam < kRouterFamilies ? s.bytes[fam] : s.own.Of(fam).size());
  }
  std::string out(size, '\0');
  char* p = out.data();
  s.Layout([&](Family fam) { p = putHeader(p, fam); },
           [&](size_t fam) {
             for (const routerLines& r : m.routers) p = put(p, r.Of(fam));
           },
           [&](size_t, std::string_view lines) { p = put(p, lines); });
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::optional<std::string> ExpositionWriter::Gzip(const Figures& f) {
  Impl& m = *impl_;
  Impl::scrape s;
  m.update(f, s);
  if (!m.deflater) m.deflater = std::make_unique<GzipPieces>();
  std::string scratch;
  if (!m.headersDeflated) {
    for (size_t fam = 0; fam < kFamilies; ++fam) {
      scratch.assign(headerRoom(static_cast<Family>(fam)), '\0');
      scratch.resize(static_cast<size_t>(putHeader(scratch.data(), static_cast<Family>(fam)) -
                                         scratch.data()));
      if (!m.deflater->Deflate(scratch, m.headers[fam])) return std::nullopt;
    }
    m.headersDeflated = true;
  }
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    if (m.blocks[b].stale && !m.deflateBlock(b, scratch)) return std::nullopt;
  }
  std::array<GzipPiece, kFamilies> own;
  std::vector<const GzipPiece*> pieces;
  pieces.reserve(kRouterFamilies * (m.blocks.size() + 1) + 2 * kFamilies);
  bool ok = true;
  s.Layout([&](Family fam) { pieces.push_back(&m.headers[fam]); },
           [&](size_t fam) {
             for (const auto& b : m.blocks) {
               if (b.pieces[fam].Size > 0) pieces.push_back(&b.pieces[fam]);
             }
           },
           [&](size_t fam, std::string_view lines) {
             ok = ok && m.deflater->Deflate(lines, own[fam]);
             pieces.push_back(&own[fam]);
           });
  if (!ok) return std::nullopt;
  return GzipPieces::Join(pieces);
}

std::vector<std::string> RouterLabels(const std::vector<monitor::Status>& statuses) {
  std::vector<std::string> labels;
  labels.reserve(statuses.size());
  std::unordered_map<std::string, size_t> uses;
  uses.reserve(statuses.size());
  for (const auto& st : statuses) ++uses[labels.emplace_back(st.Router.DisplayName())];
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (uses[labels[i]] > 1) labels[i] += " (" + statuses[i].Router.Endpoint() + ")";
  }
  std::unordered_set<std::string> taken;
  taken.reserve(statuses.size());
  for (auto& label : labels) {
    if (taken.insert(label).second) continue;
    for (size_t n = 2;; ++n) {
      std::string next = label + " #" + std::to_string(n);
      if (taken.insert(next).second) {
        label = std::move(next);
        break;
      }
    }
  }
  return labels;
}

std::vector<MetricFamily> Families(const Figures& f) {
  familiesSink sink(f.Statuses.size());
  walk(f, sink);
  return sink.Take();
}

std::string Exposition(const Figures& f) { return ExpositionWriter().Text(f); }

std::vector<MetricFamily> FiguresCollectable::Collect() const {
  Figures f;
  if (figures_) figures_(f);
  return Families(f);
}

}  // namespace korbo::metrics
