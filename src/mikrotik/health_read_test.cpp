/*
 * Checks the conversion functions on hand-written sentences, without a connection or a simulator.
 * Small builders turn lists of words into Sentence vectors and spell out the expected sensors. The
 * sensor and figure tests walk tables and compare whole values, so a field filled in by mistake
 * fails as surely as a missing one; the sensor table also feeds its result to PowerSupplyFailed.
 * The remaining tests cover the update state and the wording for failed reads.
 */
#include "mikrotik/health_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "net/conn.h"
#include "routerosapi/client.h"

namespace korbo::mikrotik {
namespace {

using routerosapi::Sentence;
using K = SensorKind;

// Takes the words by value so that each inner list can be moved into its Sentence; the table
// entries passed in are copied and stay intact.
std::vector<Sentence> reply(std::vector<std::vector<std::string>> sentences) {
  std::vector<Sentence> out;
  for (auto& s : sentences) out.emplace_back(std::move(s));
  return out;
}

// Fills the fields directly instead of calling MakeSensor, so the expected number is written by
// hand and a parsing mistake cannot cancel itself out.
Sensor sensor(std::string name, K kind, std::string value, std::optional<double> number) {
  return Sensor{std::move(name), kind, std::move(value), number};
}

// The same name can get a different kind in the two shapes. As a field, "temperature" with -3 is a
// temperature by its name; as a row with value 45 and no type it is only a number of unknown unit.
// A value such as "24.1V" or " 4890" keeps its kind and its text, leading blank included, and
// loses just the number.
TEST(SensorsFromHealthTest, BothShapesIntoOneList) {
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> reply;
    std::vector<Sensor> want;
    // What PowerSupplyFailed must say of the resulting list: true in the cases where a psu state
    // reads "fail".
    bool psuFailed;
  } cases[] = {
      {"v6 record: kinds from the field names",
       {{"!re", "=temperature=37", "=cpu-temperature=51", "=voltage=23.9", "=fan1-speed=5010",
         "=psu1-state=ok", "=psu2-state=fail", "=poe-out-consumption=4.2", "=current=0.4",
         "=power-consumption=11", "=fan-mode=auto", "=monitor=7"},
        {"!done"}},
       {sensor("temperature", K::kTemperature, "37", 37),
        sensor("cpu-temperature", K::kTemperature, "51", 51),
        sensor("voltage", K::kVoltage, "23.9", 23.9), sensor("fan1-speed", K::kFan, "5010", 5010),
        sensor("psu1-state", K::kState, "ok", std::nullopt),
        sensor("psu2-state", K::kState, "fail", std::nullopt),
        sensor("poe-out-consumption", K::kPower, "4.2", 4.2),
        sensor("current", K::kCurrent, "0.4", 0.4),
        sensor("power-consumption", K::kPower, "11", 11),
        sensor("fan-mode", K::kState, "auto", std::nullopt), sensor("monitor", K::kOther, "7", 7)},
       true},
      {"v7 rows: kinds from the type",
       {{"!re", "=name=cpu-temperature", "=value=55", "=type=C"},
        {"!re", "=name=board-temperature1", "=value=38", "=type=°C"},
        {"!re", "=name=fan1-speed", "=value=4890", "=type=RPM"},
        {"!re", "=name=jack-voltage", "=value=24.1", "=type=V"},
        {"!re", "=name=poe-out-consumption", "=value=3.5", "=type=W"},
        {"!re", "=name=poe-out-current", "=value=0.15", "=type=A"},
        {"!re", "=name=psu1-state", "=value=ok", "=type="},
        {"!re", "=name=psu2-state", "=value=ok", "=type="},
        {"!done"}},
       {sensor("cpu-temperature", K::kTemperature, "55", 55),
        sensor("board-temperature1", K::kTemperature, "38", 38),
        sensor("fan1-speed", K::kFan, "4890", 4890),
        sensor("jack-voltage", K::kVoltage, "24.1", 24.1),
        sensor("poe-out-consumption", K::kPower, "3.5", 3.5),
        sensor("poe-out-current", K::kCurrent, "0.15", 0.15),
        sensor("psu1-state", K::kState, "ok", std::nullopt),
        sensor("psu2-state", K::kState, "ok", std::nullopt)},
       false},
      {"v7 failed supply",
       {{"!re", "=name=psu1-state", "=value=ok", "=type="},
        {"!re", "=name=psu2-state", "=value=fail", "=type="}},
       {sensor("psu1-state", K::kState, "ok", std::nullopt),
        sensor("psu2-state", K::kState, "fail", std::nullopt)},
       true},
      {"negative temperatures stay negative",
       {{"!re", "=name=temperature", "=value=-12", "=type=C"},
        {"!re", "=name=board-temperature1", "=value=-0.5", "=type=C"},
        {"!re", "=temperature=-3"}},
       {sensor("temperature", K::kTemperature, "-12", -12),
        sensor("board-temperature1", K::kTemperature, "-0.5", -0.5),
        sensor("temperature", K::kTemperature, "-3", -3)},
       false},
      {"a missing unit: a number of unknown unit, or a state",
       {{"!re", "=name=temperature", "=value=45"},
        {"!re", "=name=psu1-state", "=value=fail"},
        {"!re", "=name=fan-state", "=value=ok", "=type="},
        {"!re", "=name=humidity", "=value=40", "=type=%"}},
       {sensor("temperature", K::kOther, "45", 45),
        sensor("psu1-state", K::kState, "fail", std::nullopt),
        sensor("fan-state", K::kState, "ok", std::nullopt),
        sensor("humidity", K::kOther, "40", 40)},
       true},
      {"values that are not numbers stay as sent, without a number",
       {{"!re", "=name=cpu-temperature", "=value=n/a", "=type=C"},
        {"!re", "=name=voltage", "=value=24.1V", "=type=V"},
        {"!re", "=name=fan1-speed", "=value= 4890", "=type=RPM"},
        {"!re", "=name=fan2-speed", "=value=0x10", "=type=RPM"},
        {"!re", "=name=temperature", "=value=1e999", "=type=C"},
        {"!re", "=name=temperature2", "=value=inf", "=type=C"},
        {"!re", "=name=temperature3", "=value=", "=type=C"},
        {"!re", "=name=temperature4", "=value=+5", "=type=C"}},
       {sensor("cpu-temperature", K::kTemperature, "n/a", std::nullopt),
        sensor("voltage", K::kVoltage, "24.1V", std::nullopt),
        sensor("fan1-speed", K::kFan, " 4890", std::nullopt),
        sensor("fan2-speed", K::kFan, "0x10", std::nullopt),
        sensor("temperature", K::kTemperature, "1e999", std::nullopt),
        sensor("temperature2", K::kTemperature, "inf", std::nullopt),
        sensor("temperature3", K::kTemperature, "", std::nullopt),
        sensor("temperature4", K::kTemperature, "+5", std::nullopt)},
       false},
      {"an empty reply (CHR)", {{"!done"}}, {}, false},
      {"an empty reply on 7.18+", {{"!empty"}, {"!done"}}, {}, false},
      {"a bare row of a .proplist that matched nothing", {{"!re"}, {"!done"}}, {}, false},
  };
  for (const auto& c : cases) {
    // Puts the name of the table entry into a failure message, as all entries share the checks
    // below.
    SCOPED_TRACE(c.name);
    const auto got = SensorsFromHealth(reply(c.reply));
    // Compares the order too: sensors must come out in the order the router sent them.
    EXPECT_EQ(got, c.want);
    Health h;
    h.Sensors = got;
    EXPECT_EQ(PowerSupplyFailed(h), c.psuFailed);
  }
}

// The values sit on both sides of the limits: a load of 100 is kept and 101 is dropped, and
// 18446744073709551615 bytes are kept while one more is dropped rather than wrapping to 0. One bad
// attribute does not stop the others from being read.
TEST(ReadResourceFiguresTest, NumbersAreStrict) {
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* name;
    std::vector<std::string> row;
    // Fields not named in an initializer keep their defaults, so `{}` demands that the row changed
    // nothing at all.
    Health want;
  } cases[] = {
      {"a v7 row",
       {"!re", "=cpu-load=7", "=cpu-count=4", "=free-memory=98779136", "=total-memory=4294967296",
        "=free-hdd-space=98041856", "=total-hdd-space=134742016", "=bad-blocks=0"},
       {.CPULoad = 7,
        .CPUCount = 4,
        .FreeMemory = 98779136,
        .TotalMemory = 4294967296,
        .FreeHDD = 98041856,
        .TotalHDD = 134742016,
        .BadBlocks = 0}},
      {"bounds kept",
       {"!re", "=cpu-load=100", "=total-memory=18446744073709551615", "=bad-blocks=0.4%"},
       {.CPULoad = 100, .TotalMemory = kMax, .BadBlocks = 0.4}},
      {"out of range, negative, wrapped or malformed: unknown",
       {"!re", "=cpu-load=101", "=cpu-count=0", "=free-memory=-1",
        "=total-memory=18446744073709551616", "=free-hdd-space=1.5", "=total-hdd-space= 5",
        "=bad-blocks=-1"},
       {}},
      {"more malformed values",
       {"!re", "=cpu-load=-3", "=cpu-count=4294967297x", "=free-memory=+5",
        "=total-memory=", "=free-hdd-space=0x10", "=bad-blocks=nan"},
       {}},
      {"CHR: no bad-blocks; a 32-bit wrapped load", {"!re", "=cpu-load=4294967295"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Health for each row, since an attribute missing from a row leaves the earlier figure
    // in place.
    Health got;
    ReadResourceFigures(Sentence(c.row), got);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ReadUpdateTest, ReadsTheRowOrSaysThereIsNone) {
  Health h;
  // The "status" attribute has no field to go to and is passed over.
  ReadUpdate(reply({{"!re", "=channel=long-term", "=installed-version=6.49.17",
                     "=latest-version=6.49.18", "=status=New version is available"},
                    {"!done"}}),
             h);
  EXPECT_EQ(h.Channel, "long-term");
  EXPECT_EQ(h.InstalledVersion, "6.49.17");
  EXPECT_EQ(h.LatestVersion, "6.49.18");
  EXPECT_EQ(h.UpdateError, "");
  // Follows from the two versions just read: 6.49.18 is newer than 6.49.17.
  EXPECT_TRUE(OSUpdateAvailable(h));

  Health none;
  // Neither "!empty" nor "!done" is a "!re" row, so the loop in ReadUpdate ends without returning
  // and the error is set.
  ReadUpdate(reply({{"!empty"}, {"!done"}}), none);
  EXPECT_EQ(none.UpdateError, "the router sent no update state");
  EXPECT_EQ(none.InstalledVersion, "");
}

// Apart from the trap message, the reason is found by the payload or the identity of the error and
// not by its text. The wrapped entries check that both are still found below the outer "read
// reply" message.
TEST(ExtraReadFailureTest, PlainReasons) {
  // Attaches the TrapError as payload, which is what ExtraReadFailure looks for; the text alone
  // would end up under "read failed".
  auto trap = [](std::string category, std::string message) {
    routerosapi::TrapError t{category, message, {}};
    return base::Error::WithPayload(t.Error(), t);
  };
  // The second trap has an empty category and is known only by the start of its message; the third
  // shows neither sign and so keeps its message. The last error has no payload and no known
  // identity, and falls through to the generic text.
  const struct {
    base::Error err;
    std::string want;
  } cases[] = {
      {trap("0", "no such command or directory (health)"), "not available on this router"},
      {trap("", "no such command prefix"), "not available on this router"},
      {trap("", "not enough permissions (9)"), "refused by the router: not enough permissions (9)"},
      {base::Wrapf(base::kDeadlineExceeded, "routerosapi: read reply for x: {}",
                   base::kDeadlineExceeded),
       "no answer within the time-out"},
      {base::Wrapf(net::kTimeout, "routerosapi: read reply for x: {}", net::kTimeout),
       "no answer within the time-out"},
      {base::kCanceled, "the check was cancelled"},
      {base::Error::WithPayload("routerosapi: reply too large (more than 1048576 bytes)",
                                routerosapi::ReplyTooLarge{1048576}),
       "the reply was too large"},
      {base::Wrapf(base::kUnexpectedEOF, "routerosapi: read reply for x: {}", base::kUnexpectedEOF),
       "the router closed the connection"},
      {routerosapi::kClientClosed, "the router closed the connection"},
      {base::Errorf("routerosapi: read reply for x: broken pipe"),
       "read failed: routerosapi: read reply for x: broken pipe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtraReadFailure(c.err), c.want) << c.err.Text();
  }
}

}  // namespace
}  // namespace korbo::mikrotik
