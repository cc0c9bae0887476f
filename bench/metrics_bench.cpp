// The cost of one scrape: the exposition of 10,000 routers with the health
// figures a fleet of mixed devices reports (3 to 8 sensors each), its
// families and its text apart, and the gzip coding Prometheus asks for.

#include <benchmark/benchmark.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/families.h"
#include "metrics/gzip.h"
#include "metrics/metrics.h"

namespace {

using korbo::metrics::Figures;
using korbo::mikrotik::Sensor;
using korbo::mikrotik::SensorKind;

Sensor reading(std::string name, SensorKind kind, std::string value) {
  Sensor s{.Name = std::move(name), .Kind = kind, .Value = value};
  if (kind != SensorKind::kState) s.Number = std::stod(value);
  return s;
}

// Every 20th router offline, every 50th never checked yet; the online ones
// alternate between a small router (3 sensors), a mid one (5) and a data
// centre one with fans and two power supplies (8).
Figures fleet(size_t n) {
  Figures f;
  f.Statuses.reserve(n);
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766000000123));
  for (size_t i = 0; i < n; ++i) {
    korbo::monitor::Status st;
    const std::string id = std::to_string(100000 + i).substr(1);
    st.Router = {.Name = "router-" + id,
                 .Address = "10." + std::to_string(i / 65536) + "." +
                            std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                 .Username = "monitor",
                 .Password = "secret"};
    if (i % 50 == 7) {
      f.Statuses.push_back(std::move(st));
      continue;
    }
    st.CheckedAt = now;
    st.Latency = std::chrono::microseconds(12345 + i);
    st.LastSuccessAt = now - std::chrono::seconds(i % 20 == 3 ? 3600 : 0);
    if (i % 20 == 3) {
      st.Error = "dial tcp: i/o timeout";
      st.Latency = std::chrono::seconds(5);
      f.Statuses.push_back(std::move(st));
      continue;
    }
    st.Online = true;
    const int kind = static_cast<int>(i % 3);
    st.Info = {.Identity = "router-" + id,
               .Version = kind == 2 ? "7.16.2 (stable)" : "7.15.3 (stable)",
               .BoardName = kind == 0   ? "hAP ax2"
                            : kind == 1 ? "RB5009UG+S+"
                                        : "CCR2116-12G-4S+",
               .Model = kind == 0   ? "C52iG-5HaxD2HaxD"
                        : kind == 1 ? "RB5009UG+S+"
                                    : "CCR2116-12G-4S+",
               .Uptime = "3w" + std::to_string(i % 7) + "d11h55m45s",
               .CurrentFirmware = "7.15.3",
               .UpgradeFirmware = kind == 2 ? "7.16.2" : "7.15.3"};
    auto& h = st.Info.Health;
    h.CPULoad = static_cast<int64_t>(i % 100);
    h.FreeMemory = 734003200 - i;
    h.TotalMemory = 1073741824;
    h.InstalledVersion = kind == 2 ? "7.16.2" : "7.15.3";
    h.LatestVersion = "7.16.2";
    std::vector<Sensor> s = {
        reading("cpu-temperature", SensorKind::kTemperature, "4" + std::to_string(i % 10)),
        reading("voltage", SensorKind::kVoltage, "24." + std::to_string(i % 10))};
    if (kind >= 1) {
      s.push_back(
          reading("board-temperature1", SensorKind::kTemperature, "3" + std::to_string(i % 10)));
      s.push_back(
          reading("switch-temperature", SensorKind::kTemperature, "5" + std::to_string(i % 10)));
    }
    if (kind == 2) {
      s.push_back(reading("fan1-speed", SensorKind::kFan, "54" + std::to_string(i % 100)));
      s.push_back(reading("fan2-speed", SensorKind::kFan, "53" + std::to_string(i % 100)));
      s.push_back(reading("psu1-state", SensorKind::kState, "ok"));
      s.push_back(reading("psu2-state", SensorKind::kState, i % 97 == 0 ? "fail" : "ok"));
    }
    s.push_back(reading("power-consumption", SensorKind::kPower, "21.5"));  // no series
    h.Sensors = std::move(s);
    f.Statuses.push_back(std::move(st));
  }
  f.LastRound = std::chrono::milliseconds(2062);
  return f;
}

constexpr size_t kRouters = 10000;

void BM_Exposition(benchmark::State& state) {
  const Figures f = fleet(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = korbo::metrics::Exposition(f);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_Exposition)->Arg(kRouters)->Unit(benchmark::kMillisecond);

// What a collectable's families cost: the library's model of a scrape.
void BM_Families(benchmark::State& state) {
  const Figures f = fleet(kRouters);
  for (auto _ : state) benchmark::DoNotOptimize(korbo::metrics::Families(f));
}
BENCHMARK(BM_Families)->Unit(benchmark::kMillisecond);

// The library's own writer of the text from those families: with them, the
// reason Exposition writes it straight from the figures.
void BM_TextSerializer(benchmark::State& state) {
  const auto families = korbo::metrics::Families(fleet(kRouters));
  for (auto _ : state) {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TextSerializer)->Unit(benchmark::kMillisecond);

// What the endpoint does per scrape when asked for gzip, as Prometheus asks.
void BM_ExpositionGzip(benchmark::State& state) {
  const Figures f = fleet(kRouters);
  size_t bytes = 0;
  for (auto _ : state) {
    auto packed = korbo::metrics::Gzip(korbo::metrics::Exposition(f));
    if (!packed) state.SkipWithError("gzip failed");
    bytes = packed ? packed->size() : 0;
    benchmark::DoNotOptimize(packed);
  }
  state.counters["gzip_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ExpositionGzip)->Unit(benchmark::kMillisecond);

// A scrape ten times a second during a round: the endpoint's writer keeps
// the text of the routers not checked since the last scrape, here nine in
// ten, and writes again the tenth (a window that moves through the list as
// a round does); gzip as Prometheus asks.
void BM_ScrapeDuringRound(benchmark::State& state) {
  Figures f = fleet(kRouters);
  f.Versions.List = 1;
  f.Versions.Each.assign(f.Statuses.size(), 1);
  korbo::metrics::ExpositionWriter writer;
  benchmark::DoNotOptimize(writer.Gzip(f));
  const size_t share = f.Statuses.size() / 10;
  size_t next = 0, bytes = 0;
  uint64_t version = 1;
  for (auto _ : state) {
    ++version;
    for (size_t n = 0; n < share; ++n, next = (next + 1) % f.Statuses.size()) {
      f.Versions.Each[next] = version;
    }
    auto packed = writer.Gzip(f);
    if (!packed) state.SkipWithError("gzip failed");
    bytes = packed ? packed->size() : 0;
    benchmark::DoNotOptimize(packed);
  }
  state.counters["gzip_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ScrapeDuringRound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
