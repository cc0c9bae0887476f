#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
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

/// Whether the CPU load, a temperature, is at or over its alert threshold.
bool CPUOverThreshold(const mikrotik::Health& h, const config::Alerts& alerts);
bool TemperatureOverThreshold(double celsius, const config::Alerts& alerts);

/// What follows a figure at or over its threshold, so that the mark is read
/// and not only seen in colour: " — at or over the alert threshold of 90 %",
/// " — at or over the alert threshold of 80 °C".
QString CPUThresholdMark(const config::Alerts& alerts);
QString TemperatureThresholdMark(const config::Alerts& alerts);

/// What follows a failed power supply's state: " — failed".
QString FailedSupplyMark();

}  // namespace korbo::ui
