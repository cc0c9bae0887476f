/*
 * Turns the attributes of router replies that have already been received into values in Health,
 * and the error of a failed read into a short text. SensorsFromHealth decides row by row which
 * classifier applies, KindOfType or KindOfField, and hands its answer to MakeSensor.
 * ReadResourceFigures and ReadUpdate write into the caller's Health instead. Nothing is kept
 * between calls, so they can run in any order.
 */
#include "mikrotik/health_read.h"

#include <utility>

#include "base/text.h"
#include "net/conn.h"
#include "routerosapi/client.h"

namespace korbo::mikrotik {

namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool isNumber(std::string_view v) { return base::ParseDecimal(v).has_value(); }

}  // namespace

void ReadResourceFigures(const routerosapi::Sentence& row, Health& h) {
  row.ForEachAttr([&](std::string_view key, std::string_view value) {
    if (key == "cpu-load") {
      auto v = base::ParseInt64(value);
      // The range is checked on the full 64-bit number, so a load sent as 4294967295 becomes
      // unknown and not -1 or a huge percentage.
      h.CPULoad = v && *v >= 0 && *v <= 100 ? v : std::nullopt;
    } else if (key == "cpu-count") {
      auto v = base::ParseInt64(value);
      h.CPUCount = v && *v > 0 ? v : std::nullopt;
    } else if (key == "free-memory") {
      h.FreeMemory = base::ParseUint64(value);
    } else if (key == "total-memory") {
      h.TotalMemory = base::ParseUint64(value);
    } else if (key == "free-hdd-space") {
      h.FreeHDD = base::ParseUint64(value);
    } else if (key == "total-hdd-space") {
      h.TotalHDD = base::ParseUint64(value);
    } else if (key == "bad-blocks") {
      // The console shows "0%"; the API's form is not known for sure.
      if (value.ends_with('%')) value.remove_suffix(1);
      // A decimal, as a share such as "0.4%" has a fraction. Only the local view was shortened
      // above, not the row.
      auto v = base::ParseDecimal(value);
      h.BadBlocks = v && *v >= 0 && *v <= 100 ? v : std::nullopt;
    }
  });
}

SensorKind KindOfType(std::string_view type, std::string_view name, std::string_view value) {
  if (type == "C" || type == "°C") return SensorKind::kTemperature;
  if (type == "V") return SensorKind::kVoltage;
  if (type == "RPM") return SensorKind::kFan;
  if (type == "W") return SensorKind::kPower;
  if (type == "A") return SensorKind::kCurrent;
  // The name is tested first, so a "-state" reading of 0 is still a state; "temperature" with 45
  // and no type becomes kOther.
  if (type.empty() && (name.ends_with("-state") || !isNumber(value))) return SensorKind::kState;
  return SensorKind::kOther;
}

SensorKind KindOfField(std::string_view name, std::string_view value) {
  // The first match wins, so this test has to lead: a "voltage-state" is a state, not a voltage.
  if (name.ends_with("-state")) return SensorKind::kState;
  if (contains(name, "temperature")) return SensorKind::kTemperature;
  if (contains(name, "voltage")) return SensorKind::kVoltage;
  if (name.starts_with("fan") && name.ends_with("speed")) return SensorKind::kFan;
  if (contains(name, "power") || contains(name, "consumption")) return SensorKind::kPower;
  if (contains(name, "current")) return SensorKind::kCurrent;
  return isNumber(value) ? SensorKind::kOther : SensorKind::kState;
}

Sensor MakeSensor(std::string name, SensorKind kind, std::string value) {
  Sensor s;
  s.Name = std::move(name);
  s.Kind = kind;
  // Has to run before the move below, which leaves `value` unspecified.
  if (kind != SensorKind::kState) s.Number = base::ParseDecimal(value);
  s.Value = std::move(value);
  return s;
}

std::vector<Sensor> SensorsFromHealth(const std::vector<routerosapi::Sentence>& rows) {
  // Sized exactly: the list is kept with every router's status, and copied.
  size_t n = 0;
  // Counts by the rule the second pass appends by: a record of 11 plain fields reserves 11, a row
  // of name, value and type reserves 1.
  for (const auto& row : rows) {
    if (!row.Is("!re")) continue;
    size_t fields = 0;
    bool named = false;
    row.ForEachAttr([&](std::string_view k, std::string_view) {
      ++fields;
      named = named || k == "name";
    });
    n += named ? 1 : fields;
  }
  std::vector<Sensor> out;
  out.reserve(n);
  for (const auto& row : rows) {
    if (!row.Is("!re")) continue;
    // Declared inside the loop, so a row without a type cannot inherit the one of the row before.
    std::string_view name, value, type;
    // A flag and not a test of `name`, so that a row whose name is empty is still taken as one
    // reading.
    bool named = false;
    row.ForEachAttr([&](std::string_view k, std::string_view v) {
      if (k == "name") {
        name = v;
        named = true;
      } else if (k == "value") {
        value = v;
      } else if (k == "type") {
        type = v;
      }
    });
    if (named) {
      out.push_back(
          MakeSensor(std::string(name), KindOfType(type, name, value), std::string(value)));
      continue;
    }
    row.ForEachAttr([&](std::string_view k, std::string_view v) {
      out.push_back(MakeSensor(std::string(k), KindOfField(k, v), std::string(v)));
    });
  }
  return out;
}

void ReadUpdate(const std::vector<routerosapi::Sentence>& rows, Health& h) {
  for (const auto& row : rows) {
    if (!row.Is("!re")) continue;
    row.ForEachAttr([&](std::string_view k, std::string_view v) {
      if (k == "installed-version") {
        h.InstalledVersion = v;
      } else if (k == "latest-version") {
        h.LatestVersion = v;
      } else if (k == "channel") {
        h.Channel = v;
      }
    });
    // Even a row with none of these attributes counts as an answer and drops an earlier error.
    h.UpdateError.clear();
    return;
  }
  h.UpdateError = "the router sent no update state";
}

std::string ExtraReadFailure(const base::Error& err) {
  if (const auto* trap = err.As<routerosapi::TrapError>()) {
    // Either sign is enough, since a trap can arrive with an empty category and only its message
    // to go by.
    if (trap->Category == "0" || trap->Message.starts_with("no such command")) {
      return "not available on this router";
    }
    return "refused by the router: " + trap->Message;
  }
  if (err.Is(base::kDeadlineExceeded) || err.Is(net::kTimeout)) {
    return "no answer within the time-out";
  }
  if (err.Is(base::kCanceled)) return "the check was cancelled";
  if (err.As<routerosapi::ReplyTooLarge>() != nullptr) return "the reply was too large";
  if (err.As<routerosapi::fatalError>() != nullptr || err.Is(base::kUnexpectedEOF) ||
      err.Is(base::kEOF) || err.Is(routerosapi::kClientClosed)) {
    return "the router closed the connection";
  }
  return "read failed: " + err.Text();
}

}  // namespace korbo::mikrotik
