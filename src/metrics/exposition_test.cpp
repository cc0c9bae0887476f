/*
 * Holds the Prometheus text of a set of figures to its exact bytes, then uses that text as the
 * yardstick for the other ways of producing it. SampleFigures feeds most of the tests. Exposition
 * is compared with a literal, with promtool's verdict and with prometheus-cpp's serializer over
 * the same figures. The caching ExpositionWriter is then compared with Exposition through a series
 * of changes, where each step builds on what the writer kept from the steps before. The router
 * labels, which keep series apart, are checked on their own at the end.
 */
#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "metrics/families.h"
#include "metrics/metrics.h"
#include "metrics/metrics_test_util.h"
#include "tests/support/testing.h"
#include "version/version.h"

namespace korbo::metrics {
namespace {

using testing::SampleFigures;

// The version is read at run time, so the expected texts hold for whatever version is built.
std::string buildInfo() {
  return "korbo_build_info{version=\"" + std::string(version::Version()) + "\"} 1\n";
}

// The whole text, so that names, HELP, types, units, label escaping, the
// order and what is left out for each kind of router are all held.
TEST(Exposition, EveryKindOfRouter) {
  const std::string want =
      R"exp(# HELP korbo_router_up Whether the router's last check succeeded (1) or failed (0); absent until its first check has ended.
# TYPE korbo_router_up gauge
korbo_router_up{router="core-1"} 1
korbo_router_up{router="branch"} 0
korbo_router_up{router="edge (10.0.0.2:8728)"} 1
korbo_router_up{router="edge (10.0.0.3:8730)"} 0
korbo_router_up{router="a \"quoted\" \\ name\nline2"} 1
# HELP korbo_router_check_duration_seconds How long the router's last check took.
# TYPE korbo_router_check_duration_seconds gauge
korbo_router_check_duration_seconds{router="core-1"} 0.0125
korbo_router_check_duration_seconds{router="branch"} 5
korbo_router_check_duration_seconds{router="edge (10.0.0.2:8728)"} 0.003
korbo_router_check_duration_seconds{router="edge (10.0.0.3:8730)"} 0.002
korbo_router_check_duration_seconds{router="a \"quoted\" \\ name\nline2"} 0.001
# HELP korbo_router_last_success_timestamp_seconds When a check last found the router online, in seconds since the Unix epoch.
# TYPE korbo_router_last_success_timestamp_seconds gauge
korbo_router_last_success_timestamp_seconds{router="core-1"} 1766000000.25
korbo_router_last_success_timestamp_seconds{router="branch"} 1765999000
korbo_router_last_success_timestamp_seconds{router="edge (10.0.0.2:8728)"} 1766000000.5
korbo_router_last_success_timestamp_seconds{router="a \"quoted\" \\ name\nline2"} 1766000000
# HELP korbo_router_info Facts of the router as its last check read them; a label is empty when unknown.
# TYPE korbo_router_info gauge
korbo_router_info{router="core-1",address="10.0.0.1:8728",identity="core-1-id",model="CCR2004-1G-12S+2XS",board="CCR2004-1G-12S+2XS",version="7.15.3 (stable)",firmware="7.15"} 1
korbo_router_info{router="branch",address="branch.example:8729",identity="",model="",board="",version="",firmware=""} 1
korbo_router_info{router="192.0.2.7",address="192.0.2.7:8728",identity="",model="",board="",version="",firmware=""} 1
korbo_router_info{router="edge (10.0.0.2:8728)",address="10.0.0.2:8728",identity="edge",model="",board="",version="6.49.10",firmware=""} 1
korbo_router_info{router="edge (10.0.0.3:8730)",address="10.0.0.3:8730",identity="",model="",board="",version="",firmware=""} 1
korbo_router_info{router="a \"quoted\" \\ name\nline2",address="10.0.0.4:8728",identity="",model="",board="",version="",firmware=""} 1
# HELP korbo_router_uptime_seconds How long the router has been running, while online.
# TYPE korbo_router_uptime_seconds gauge
korbo_router_uptime_seconds{router="core-1"} 788645
korbo_router_uptime_seconds{router="edge (10.0.0.2:8728)"} 41
# HELP korbo_router_cpu_load_ratio The router's CPU load, from 0 to 1.
# TYPE korbo_router_cpu_load_ratio gauge
korbo_router_cpu_load_ratio{router="core-1"} 0.37
# HELP korbo_router_memory_free_bytes The router's free memory.
# TYPE korbo_router_memory_free_bytes gauge
korbo_router_memory_free_bytes{router="core-1"} 536870912
# HELP korbo_router_memory_total_bytes The router's total memory.
# TYPE korbo_router_memory_total_bytes gauge
korbo_router_memory_total_bytes{router="core-1"} 1073741824
# HELP korbo_router_temperature_celsius A temperature sensor of the router.
# TYPE korbo_router_temperature_celsius gauge
korbo_router_temperature_celsius{router="core-1",sensor="cpu-temperature"} 58
korbo_router_temperature_celsius{router="core-1",sensor="board-temperature1"} 41.5
# HELP korbo_router_voltage_volts A voltage sensor of the router.
# TYPE korbo_router_voltage_volts gauge
korbo_router_voltage_volts{router="core-1",sensor="voltage"} 24.1
# HELP korbo_router_fan_speed_rpm A fan of the router, in revolutions per minute.
# TYPE korbo_router_fan_speed_rpm gauge
korbo_router_fan_speed_rpm{router="core-1",sensor="fan1-speed"} 5400
# HELP korbo_router_psu_ok Whether a power supply of the router says ok (1) or not (0).
# TYPE korbo_router_psu_ok gauge
korbo_router_psu_ok{router="core-1",sensor="psu1-state"} 1
korbo_router_psu_ok{router="core-1",sensor="psu2-state"} 0
# HELP korbo_router_os_update_available Whether a newer RouterOS version than the installed one is available (1) or not (0); absent when unknown.
# TYPE korbo_router_os_update_available gauge
korbo_router_os_update_available{router="core-1"} 1
# HELP korbo_router_firmware_update_available Whether the router's upgrade firmware is newer than its current one (1) or not (0); absent when unknown.
# TYPE korbo_router_firmware_update_available gauge
korbo_router_firmware_update_available{router="core-1"} 1
# HELP korbo_round_duration_seconds How long the last round of checks took, from its start to its last check's end; absent before the first.
# TYPE korbo_round_duration_seconds gauge
korbo_round_duration_seconds 5.25
# HELP korbo_routers Routers by the outcome of their last check; checking: no check of the router has ended yet.
# TYPE korbo_routers gauge
korbo_routers{status="online"} 3
korbo_routers{status="offline"} 2
korbo_routers{status="checking"} 1
# HELP korbo_config_last_reload_successful Whether the last read of the configuration files succeeded (1) or not (0).
# TYPE korbo_config_last_reload_successful gauge
korbo_config_last_reload_successful 0
# HELP korbo_build_info The version of Korbo that serves these metrics.
# TYPE korbo_build_info gauge
)exp" +
      buildInfo();
  EXPECT_EQ(Exposition(SampleFigures()), want);
}

// A family without series loses its HELP and TYPE lines too, so the per-router families and the
// round duration vanish. The three korbo_routers statuses stay at 0, and the reload gauge is 1
// because ConfigReloadOk starts out true.
TEST(Exposition, NoRoutersYet) {
  Figures f;  // before the first round
  EXPECT_EQ(
      Exposition(f),
      R"(# HELP korbo_routers Routers by the outcome of their last check; checking: no check of the router has ended yet.
# TYPE korbo_routers gauge
korbo_routers{status="online"} 0
korbo_routers{status="offline"} 0
korbo_routers{status="checking"} 0
# HELP korbo_config_last_reload_successful Whether the last read of the configuration files succeeded (1) or not (0).
# TYPE korbo_config_last_reload_successful gauge
korbo_config_last_reload_successful 1
# HELP korbo_build_info The version of Korbo that serves these metrics.
# TYPE korbo_build_info gauge
)" + buildInfo());
}

TEST(Exposition, NoPasswordNorErrorText) {
  // The sample gives every router the password and puts the other secret in the offline router's
  // error text, so both searches have something to find if a field leaks.
  const std::string text = Exposition(SampleFigures());
  EXPECT_EQ(text.find(testing::kRouterPassword), std::string::npos);
  EXPECT_EQ(text.find(testing::kErrorSecret), std::string::npos);
}

// Prometheus's own checker reads the text as the server will.
TEST(Exposition, PromtoolFindsNothing) {
  // A machine without promtool skips the test instead of failing it; the shell's "command -v"
  // exits non-zero when the tool is not found.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
  }
  korbo::testing::TempDir dir;
  const auto in = dir.path() / "metrics.prom";
  const auto out = dir.path() / "promtool.out";
  korbo::testing::WriteFile(in, Exposition(SampleFigures()));
  // The quotes keep a path with spaces whole. 2>&1 comes after the output redirection, so error
  // messages land in the same file and can be shown on failure.
  const std::string cmd =
      "promtool check metrics < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << korbo::testing::ReadFile(out);
  // Exit status 0 is not enough: a remark that leaves the status at 0 fails the test as well.
  EXPECT_EQ(korbo::testing::ReadFile(out), "");
}

// The text is written straight from the figures; the families a
// collectable gives must read the same through the library's own writer,
// for every value and label that can reach it.
TEST(Exposition, SameBytesAsTheLibraryWritesForTheCollectable) {
  Figures f = SampleFigures();
  // The first sample router has every figure, so its copy carries the awkward labels into every
  // per-router family.
  monitor::Status odd = f.Statuses.front();
  odd.Router.Name = "odd \\ \"one\"\nhere";
  odd.Info.Identity = "id \"x\" \\ y\nz";
  std::vector<mikrotik::Sensor> sensors;
  const double inf = std::numeric_limits<double>::infinity();
  // Both zeros, very small and very large magnitudes, NaN and the infinities, where number
  // formatting has special cases.
  for (double v : {0.0, -0.0, 1.0, -3.0, 0.1, 1e-9, 1e21, 123456789012345.0, 1766000000.25,
                   std::nan(""), inf, -inf}) {
    // The running number keeps the names distinct: of two sensors with one name only the first
    // gets a series, so a repeat would silently drop its value. The trailing quote and backslash
    // exercise the escaping of the sensor label.
    mikrotik::Sensor s{.Name = "t" + std::to_string(sensors.size()) + "\"\\",
                       .Kind = mikrotik::SensorKind::kTemperature,
                       .Value = "x",
                       .Number = v};
    sensors.push_back(s);
  }
  // Figures as checks give them (milliseconds, microseconds, loads, volts)
  // and plain doubles across the digits.
  std::mt19937_64 random(20261218);
  auto add = [&](double v) {
    sensors.push_back({.Name = "v" + std::to_string(sensors.size()),
                       .Kind = mikrotik::SensorKind::kVoltage,
                       .Value = "x",
                       .Number = v});
  };
  // The generator's fixed seed gives the same sequence of draws on each run, so a mismatch can be
  // reproduced.
  for (int i = 0; i < 500; ++i) {
    // n lies in [0, 2e15) and yields three figures: n = 1234567 gives 1234.567 (thousandths),
    // 1.234567 (millionths) and 45.67 (hundredths, from the remainder 4567).
    const int64_t n = static_cast<int64_t>(random() % 2'000'000'000'000'000);
    add(static_cast<double>(n) / 1e3);
    add(static_cast<double>(n % 100'000'000) / 1e6);
    add(static_cast<double>(n % 10'000) / 100);
    // Shifting by 11 leaves 53 bits, as many as a double's significand holds, so the conversion is
    // exact. Scaling by 2^0 down to 2^-79 then spreads the negative values over many magnitudes.
    add(-std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)));
  }
  // Values at the edges of formatting: 9.999999 rounds up to 10 at six digits, 0.0001 and
  // 0.00009999 lie on either side of where printf's %g turns to an exponent, and
  // 0.30000000000000004 needs 17 significant digits.
  for (double v : {4.4999999999999, 4.5, 9.999999, 0.0001, 0.00009999, 999999999999999.9,
                   1e15 - 0.5, 0.30000000000000004}) {
    add(v);
  }
  // Replaces the sensors copied from the sample router instead of adding to them.
  odd.Info.Health.Sensors = sensors;
  f.Statuses.push_back(odd);
  // Down to the nanosecond, so that the seconds need nine decimals: 1.234567891.
  f.LastRound = std::chrono::nanoseconds(1'234'567'891);

  const FiguresCollectable collectable([&](Figures& into) { into = f; });
  std::ostringstream want;
  prometheus::TextSerializer().Serialize(want, collectable.Collect());
  EXPECT_EQ(Exposition(f), want.str());
  // Nothing but the program's own figures: both write them alike too.
  std::ostringstream empty;
  prometheus::TextSerializer().Serialize(empty, Families(Figures{}));
  EXPECT_EQ(Exposition(Figures{}), empty.str());
}

std::string gunzip(const std::string& packed) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper only, so a raw deflate or zlib
  // stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  // 64 MiB is the ceiling for the unpacked text; a longer one would not reach Z_STREAM_END and
  // would fail the check below.
  std::string out(64 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << "a whole gzip member, its CRC and size right";
  // No input may be left over: bytes after the first member, such as a second member, would show
  // up here.
  EXPECT_EQ(zs.avail_in, 0u);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// The writer keeps a router's lines while its version stays, and writes
// the text Exposition writes, plain or gzip-coded, whenever the versions say
// what changed: a status changed, the list replaced (which may change
// another router's label), or no versions at all. Enough routers for
// several gzip blocks.
TEST(ExpositionWriter, WritesWhatExpositionWritesReusingUnchangedRouters) {
  const Figures sample = SampleFigures();
  Figures f = sample;
  f.Statuses.clear();
  // The first six keep their sample names, so the two routers named "edge" still share one. Later
  // copies get their index as a suffix ("core-1-6", "edge-9") and stay distinct.
  for (size_t i = 0; i < 200; ++i) {
    monitor::Status st = sample.Statuses[i % sample.Statuses.size()];
    if (i >= sample.Statuses.size()) st.Router.Name += "-" + std::to_string(i);
    f.Statuses.push_back(std::move(st));
  }
  f.Versions.List = 1;
  // Versions.Each runs parallel to Statuses, one version per index, here 1 to 200.
  for (size_t i = 0; i < f.Statuses.size(); ++i) f.Versions.Each.push_back(i + 1);
  ExpositionWriter writer;
  auto same = [&](const char* step) {
    const std::string want = Exposition(f);
    EXPECT_EQ(writer.Text(f), want) << step;
    const auto packed = writer.Gzip(f);
    // An ASSERT leaves only this lambda, so later steps still run; it is needed because the next
    // line dereferences the optional.
    ASSERT_TRUE(packed) << step;
    EXPECT_EQ(gunzip(*packed), want) << step;
  };
  same("first scrape");

  for (size_t i : {0, 70, 199}) {
    f.Statuses[i].Online = false;
    f.Statuses[i].Info = {};
    // 1000, 1070 and 1199 differ from every version given so far, which tells the writer to write
    // these routers again.
    f.Versions.Each[i] = 1000 + i;
  }
  // No version covers the round's duration, so the writer has to take it from the figures on each
  // call.
  f.LastRound = std::chrono::seconds(3);
  same("routers in three blocks checked");
  const std::string afterCheck = writer.Text(f);

  // Changed on purpose without a new version: if the writer wrote this router again, the identity
  // would appear in its info line and the texts would differ.
  f.Statuses[1].Info.Identity = "not seen";
  EXPECT_EQ(writer.Text(f), afterCheck) << "a router whose version stays keeps its lines";
  EXPECT_EQ(gunzip(*writer.Gzip(f)), afterCheck);

  // Dropping one of the two routers named "edge" gives the other its bare
  // name back, although its own status did not change.
  size_t edge = 0;
  while (f.Statuses[edge].Router.Name != "edge") ++edge;
  f.Statuses.erase(f.Statuses.begin() + static_cast<std::ptrdiff_t>(edge));
  // The version at the same index has to go too, or each later router would be matched with its
  // neighbour's version.
  f.Versions.Each.erase(f.Versions.Each.begin() + static_cast<std::ptrdiff_t>(edge));
  // A new list version must override the routers' own: the router edited above still has version
  // 2, yet its "not seen" identity is now expected in the text.
  f.Versions.List = 2;
  same("list replaced");

  // Default versions mean an unknown state, so nothing kept from earlier may be reused.
  f.Versions = {};
  f.Statuses[2].Online = !f.Statuses[2].Online;
  same("no versions");

  // LastRound is still set, so the expected text keeps the round's duration next to the zero
  // router counts.
  f.Statuses.clear();
  same("no routers");
}

// Port 0 stands for the default, which the labels show as 8728.
monitor::Status named(std::string name, std::string address, int64_t port = 0) {
  monitor::Status s;
  s.Router = {.Name = std::move(name), .Address = std::move(address), .Port = port};
  return s;
}

TEST(RouterLabels, UniqueWhateverTheNames) {
  struct Case {
    const char* what;
    std::vector<monitor::Status> statuses;
    std::vector<std::string> want;
  };
  // Wanted labels match the statuses by index. In the last case both "r" routers become "r (h:1)"
  // and the second gets " #2"; the third's own name is then already taken, so it gets another "
  // #2" although no other router shares that name. An IPv6 address is put in brackets before its
  // port.
  const Case cases[] = {
      {"distinct names stand as they are",
       {named("a", "10.0.0.1"), named("", "10.0.0.2"), named("b", "10.0.0.1")},
       {"a", "10.0.0.2", "b"}},
      {"a shared name takes the address of each router",
       {named("edge", "10.0.0.1"), named("x", "10.0.0.9"), named("edge", "fe80::1", 8730)},
       {"edge (10.0.0.1:8728)", "x", "edge ([fe80::1]:8730)"}},
      {"a name shared with an unnamed router's address",
       {named("10.0.0.2", "10.0.0.1"), named("", "10.0.0.2")},
       {"10.0.0.2 (10.0.0.1:8728)", "10.0.0.2 (10.0.0.2:8728)"}},
      {"the same router twice still makes distinct series",
       {named("edge", "10.0.0.1"), named("edge", "10.0.0.1"), named("edge", "10.0.0.1")},
       {"edge (10.0.0.1:8728)", "edge (10.0.0.1:8728) #2", "edge (10.0.0.1:8728) #3"}},
      {"a name that already looks made up",
       {named("r", "h", 1), named("r", "h", 1), named("r (h:1) #2", "z")},
       {"r (h:1)", "r (h:1) #2", "r (h:1) #2 #2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(RouterLabels(c.statuses), c.want) << c.what;
}

}  // namespace
}  // namespace korbo::metrics
