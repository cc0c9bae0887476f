#pragma once

// Turns the replies of the print-only reads into Health: the figures of
// /system/resource, the sensors of /system/health in both of its shapes,
// and the state of /system/package/update. Pure functions; every value is
// parsed strictly, and one that is not a number, or is out of range, stays
// unknown rather than wrapping.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mikrotik/health.h"
#include "routerosapi/sentence.h"

namespace korbo::mikrotik {

/// Reads cpu-load (0..100), cpu-count, free-/total-memory,
/// free-/total-hdd-space and bad-blocks (a percentage, "0" or "0%") from a
/// /system/resource row into `h`; a missing or malformed value leaves its
/// figure unknown.
void ReadResourceFigures(const routerosapi::Sentence& row, Health& h);

/// The sensors of a /system/health reply (its "!re" rows; other sentences
/// are skipped). A row with a "name" is a RouterOS 7 reading of name, value
/// and type; any other row is a RouterOS 6 record whose every field is a
/// reading. An empty reply gives no sensors (CHR).
std::vector<Sensor> SensorsFromHealth(const std::vector<routerosapi::Sentence>& rows);

/// The kind of a RouterOS 7 reading by its type: "C" (or "°C") temperature,
/// "V" voltage, "RPM" fan, "W" power, "A" current. Without a type it is a
/// state when its name ends in "-state" or its value is not a number, else
/// a number of unknown unit; an unknown type gives a number of unknown unit.
SensorKind KindOfType(std::string_view type, std::string_view name, std::string_view value);

/// The kind of a RouterOS 6 record field by its name: "…temperature…",
/// "…voltage…", "fan…speed", "…-state" (psu1-state), "…power…" or
/// "…consumption…", "…current…"; other fields are states when their value
/// is not a number ("fan-mode=auto"), else numbers of unknown unit.
SensorKind KindOfField(std::string_view name, std::string_view value);

/// A reading as a Sensor: the number parsed strictly unless it is a state.
Sensor MakeSensor(std::string name, SensorKind kind, std::string value);

/// Reads installed-version, latest-version and channel from a
/// /system/package/update reply into `h`; a reply without a row sets
/// UpdateError to "the router sent no update state".
void ReadUpdate(const std::vector<routerosapi::Sentence>& rows, Health& h);

/// Why an extra read failed, in plain words for the details panel:
///   "not available on this router" (a path the router does not know),
///   "refused by the router: <message>" (another trap: a user without the
///   policy, say), "no answer within the time-out", "the check was
///   cancelled", "the reply was too large", "the router closed the
///   connection", or "read failed: <error>".
std::string ExtraReadFailure(const base::Error& err);

}  // namespace korbo::mikrotik
