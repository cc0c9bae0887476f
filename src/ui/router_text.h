#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

#include "mikrotik/health.h"

namespace korbo::ui {

/// Text that came from a router or a file is bytes: valid UTF-8 is shown as
/// such, anything else as Latin-1, so a user never sees replacement characters
/// and every byte stays visible.
QString FromRouterBytes(std::string_view bytes);

/// A QString as UTF-8 bytes for the configuration records.
std::string ToUtf8(const QString& s);

/// A figure with at most one decimal, none when whole: "58", "-3", "24.5".
QString FigureText(double value);

/// A size in binary units with one decimal: "512 B", "1.5 KiB", "412.3 MiB",
/// "1.0 GiB".
QString SizeText(uint64_t bytes);

/// One sensor as its name, its value and unit: "cpu-temperature 58 °C",
/// "fan1-speed 5490 RPM", "psu1-state fail".
QString SensorText(const mikrotik::Sensor& sensor);

}  // namespace korbo::ui
