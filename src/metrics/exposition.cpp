#include <prometheus/text_serializer.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "metrics/families.h"
#include "mikrotik/health.h"
#include "rows/facts.h"
#include "version/version.h"

namespace korbo::metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily gauge(std::string name, std::string help) {
  return MetricFamily{.name = std::move(name), .help = std::move(help), .type = MetricType::Gauge};
}

void add(MetricFamily& fam, std::vector<ClientMetric::Label> labels, double value) {
  ClientMetric& m = fam.metric.emplace_back();
  m.label = std::move(labels);
  m.gauge.value = value;
}

// The labels built in place: an initializer list would copy each twice.
void addRouter(MetricFamily& fam, const std::string& router, double value) {
  ClientMetric& m = fam.metric.emplace_back();
  m.label.push_back({"router", router});
  m.gauge.value = value;
}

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

// The families in the order they are written.
struct routerFamilies {
  MetricFamily up = gauge("korbo_router_up",
                          "Whether the router's last check succeeded (1) or failed (0); absent "
                          "until its first check has ended.");
  MetricFamily duration =
      gauge("korbo_router_check_duration_seconds", "How long the router's last check took.");
  MetricFamily lastSuccess =
      gauge("korbo_router_last_success_timestamp_seconds",
            "When a check last found the router online, in seconds since the Unix epoch.");
  MetricFamily info = gauge("korbo_router_info",
                            "Facts of the router as its last check read them; a label is empty "
                            "when unknown.");
  MetricFamily uptime =
      gauge("korbo_router_uptime_seconds", "How long the router has been running, while online.");
  MetricFamily cpu = gauge("korbo_router_cpu_load_ratio", "The router's CPU load, from 0 to 1.");
  MetricFamily memFree = gauge("korbo_router_memory_free_bytes", "The router's free memory.");
  MetricFamily memTotal = gauge("korbo_router_memory_total_bytes", "The router's total memory.");
  MetricFamily temperature =
      gauge("korbo_router_temperature_celsius", "A temperature sensor of the router.");
  MetricFamily voltage = gauge("korbo_router_voltage_volts", "A voltage sensor of the router.");
  MetricFamily fan =
      gauge("korbo_router_fan_speed_rpm", "A fan of the router, in revolutions per minute.");
  MetricFamily psu =
      gauge("korbo_router_psu_ok", "Whether a power supply of the router says ok (1) or not (0).");
  MetricFamily osUpdate = gauge("korbo_router_os_update_available",
                                "Whether a newer RouterOS version than the installed one is "
                                "available (1) or not (0); absent when unknown.");
  MetricFamily firmwareUpdate = gauge("korbo_router_firmware_update_available",
                                      "Whether the router's upgrade firmware is newer than its "
                                      "current one (1) or not (0); absent when unknown.");
};

// The family of a sensor's series, with its value; none for a sensor that
// has none (power, current, a number of unknown unit, a non-number).
MetricFamily* familyOf(routerFamilies& out, const mikrotik::Sensor& s, double* value) {
  if (mikrotik::IsPowerSupplyState(s)) {
    *value = mikrotik::IsFailedPowerSupply(s) ? 0 : 1;
    return &out.psu;
  }
  if (!s.Number) return nullptr;
  *value = *s.Number;
  switch (s.Kind) {
    case mikrotik::SensorKind::kTemperature:
      return &out.temperature;
    case mikrotik::SensorKind::kVoltage:
      return &out.voltage;
    case mikrotik::SensorKind::kFan:
      return &out.fan;
    default:
      return nullptr;
  }
}

void addSensors(routerFamilies& out, const std::string& router,
                const std::vector<mikrotik::Sensor>& sensors) {
  // A router that names two sensors alike would make two series alike,
  // and Prometheus would refuse the whole scrape: the first one counts.
  std::unordered_set<std::string_view> seen;
  for (const mikrotik::Sensor& s : sensors) {
    double value = 0;
    MetricFamily* fam = familyOf(out, s, &value);
    if (fam == nullptr || !seen.insert(s.Name).second) continue;
    ClientMetric& m = fam->metric.emplace_back();
    m.label.reserve(2);
    m.label.push_back({"router", router});
    m.label.push_back({"sensor", s.Name});
    m.gauge.value = value;
  }
}

void addRouter(routerFamilies& out, const std::string& router, const monitor::Status& st) {
  const mikrotik::DeviceInfo& info = st.Info;
  add(out.info,
      {{"router", router},
       {"address", st.Router.Endpoint()},
       {"identity", info.Identity},
       {"model", info.Model},
       {"board", info.BoardName},
       {"version", info.Version},
       {"firmware", info.CurrentFirmware}},
      1);
  if (st.LastSuccessAt != kNever) addRouter(out.lastSuccess, router, seconds(st.LastSuccessAt));
  // A round marks every router Checking and leaves the last result in
  // place: the series stay those of the last check that ended.
  if (st.CheckedAt == kNever) return;
  addRouter(out.up, router, st.Online ? 1 : 0);
  addRouter(out.duration, router, seconds(st.Latency));
  // A failed check clears the facts, so what follows is the last success's.
  if (!st.Online) return;
  if (auto up = rows::UptimeSeconds(info.Uptime)) {
    addRouter(out.uptime, router, static_cast<double>(*up));
  }
  const mikrotik::Health& h = info.Health;
  if (h.CPULoad) addRouter(out.cpu, router, static_cast<double>(*h.CPULoad) / 100);
  if (h.FreeMemory) addRouter(out.memFree, router, static_cast<double>(*h.FreeMemory));
  if (h.TotalMemory) addRouter(out.memTotal, router, static_cast<double>(*h.TotalMemory));
  if (h.Sensors) addSensors(out, router, *h.Sensors);
  if (!h.InstalledVersion.empty() && !h.LatestVersion.empty()) {
    addRouter(out.osUpdate, router, mikrotik::OSUpdateAvailable(h) ? 1 : 0);
  }
  if (!info.CurrentFirmware.empty() && !info.UpgradeFirmware.empty()) {
    addRouter(
        out.firmwareUpdate, router,
        mikrotik::FirmwareUpdateAvailable(info.CurrentFirmware, info.UpgradeFirmware) ? 1 : 0);
  }
}

// The text format written straight into one string. prometheus-cpp's
// TextSerializer writes the same bytes through an ostream, a character at
// a time for label values: 144 ms of CPU for 10,000 routers, three times
// the whole budget of a scrape (bench/metrics_bench.cpp,
// bench/results/metrics-scrape.txt). The test holds the two to the same
// output; families of other types still go to TextSerializer.
void escapeInto(std::string& out, std::string_view s, bool quote) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' && c != '\n' && !(quote && c == '"')) continue;
    out.append(s, start, i - start);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    start = i + 1;
  }
  out.append(s, start, s.size() - start);
}

void writeValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "Nan";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-Inf" : "+Inf";
  } else if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
    // Most values are whole (states, bytes, seconds): integer digits are
    // what "%.16g" writes for them, several times faster.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    out.append(buf, r.ptr);
  } else {
    // "%.16g", as the library writes numbers: 1766000000.25, and never the
    // shorter but different 1.766e+09.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general,
                                 std::numeric_limits<double>::max_digits10 - 1);
    out.append(buf, r.ptr);
  }
}

void writeFamily(std::string& out, const MetricFamily& fam) {
  if (!fam.help.empty()) {
    out += "# HELP ";
    out += fam.name;
    out += ' ';
    escapeInto(out, fam.help, false);
    out += '\n';
  }
  out += "# TYPE ";
  out += fam.name;
  out += fam.type == MetricType::Gauge     ? " gauge\n"
         : fam.type == MetricType::Counter ? " counter\n"
                                           : " untyped\n";
  for (const auto& m : fam.metric) {
    out += fam.name;
    if (!m.label.empty()) {
      char sep = '{';
      for (const auto& l : m.label) {
        out += sep;
        out += l.name;
        out += "=\"";
        escapeInto(out, l.value, true);
        out += '"';
        sep = ',';
      }
      out += '}';
    }
    out += ' ';
    writeValue(out, fam.type == MetricType::Gauge     ? m.gauge.value
                    : fam.type == MetricType::Counter ? m.counter.value
                                                      : m.untyped.value);
    if (m.timestamp_ms != 0) {
      out += ' ';
      out += std::to_string(m.timestamp_ms);
    }
    out += '\n';
  }
}

}  // namespace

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
  const std::vector<std::string> labels = RouterLabels(f.Statuses);
  routerFamilies r;
  const size_t n = f.Statuses.size();
  for (MetricFamily* fam : {&r.up, &r.duration, &r.lastSuccess, &r.info, &r.uptime, &r.cpu,
                            &r.memFree, &r.memTotal, &r.osUpdate, &r.firmwareUpdate}) {
    fam->metric.reserve(n);
  }
  // A metric is large: growing a family of 10,000 by doubling would move
  // each several times, so the sensors are counted first.
  std::unordered_map<MetricFamily*, size_t> sensors;
  for (const auto& st : f.Statuses) {
    if (!st.Online || !st.Info.Health.Sensors) continue;
    double ignored = 0;
    for (const auto& s : *st.Info.Health.Sensors) ++sensors[familyOf(r, s, &ignored)];
  }
  for (auto [fam, count] : sensors) {
    if (fam != nullptr) fam->metric.reserve(count);
  }
  double online = 0, offline = 0, checking = 0;
  for (size_t i = 0; i < n; ++i) {
    const monitor::Status& st = f.Statuses[i];
    addRouter(r, labels[i], st);
    if (st.CheckedAt == kNever) {
      ++checking;
    } else if (st.Online) {
      ++online;
    } else {
      ++offline;
    }
  }

  std::vector<MetricFamily> out;
  out.reserve(18);
  for (MetricFamily* fam :
       {&r.up, &r.duration, &r.lastSuccess, &r.info, &r.uptime, &r.cpu, &r.memFree, &r.memTotal,
        &r.temperature, &r.voltage, &r.fan, &r.psu, &r.osUpdate, &r.firmwareUpdate}) {
    if (!fam->metric.empty()) out.push_back(std::move(*fam));
  }

  MetricFamily round = gauge("korbo_round_duration_seconds",
                             "How long the last round of checks took, from its start to its "
                             "last check's end; absent before the first.");
  if (f.LastRound) {
    add(round, {}, seconds(*f.LastRound));
    out.push_back(std::move(round));
  }

  MetricFamily routers = gauge("korbo_routers",
                               "Routers by the outcome of their last check; checking: no check "
                               "of the router has ended yet.");
  add(routers, {{"status", "online"}}, online);
  add(routers, {{"status", "offline"}}, offline);
  add(routers, {{"status", "checking"}}, checking);
  out.push_back(std::move(routers));

  MetricFamily reload = gauge("korbo_config_last_reload_successful",
                              "Whether the last read of the configuration files succeeded (1) "
                              "or not (0).");
  add(reload, {}, f.ConfigReloadOk ? 1 : 0);
  out.push_back(std::move(reload));

  MetricFamily build = gauge("korbo_build_info", "The version of Korbo that serves these metrics.");
  add(build, {{"version", std::string(version::Version())}}, 1);
  out.push_back(std::move(build));
  return out;
}

std::string Serialize(const std::vector<MetricFamily>& families) {
  for (const auto& fam : families) {
    if (fam.type != MetricType::Gauge && fam.type != MetricType::Counter &&
        fam.type != MetricType::Untyped) {
      std::ostringstream out;
      prometheus::TextSerializer().Serialize(out, families);
      return std::move(out).str();
    }
  }
  // A guess from the counts alone: walking every label twice would cost
  // more than the string's growing does.
  size_t size = 0;
  for (const auto& fam : families) size += 64 + fam.metric.size() * (fam.name.size() + 48);
  std::string out;
  out.reserve(size);
  for (const auto& fam : families) writeFamily(out, fam);
  return out;
}

std::string Exposition(const Figures& f) { return Serialize(Families(f)); }

std::vector<MetricFamily> FiguresCollectable::Collect() const {
  return Families(figures_ ? figures_() : Figures{});
}

}  // namespace korbo::metrics
