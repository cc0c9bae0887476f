#pragma once

// What the window marks of a router's silenced alerts: its mute, or the
// maintenance window it is in and when that hold ends.

#include <optional>

#include "alerts/silences.h"
#include "config/config.h"
#include "rows/row.h"
#include "ui/silence_text.h"

namespace korbo::app {

/// The mark of `router` at `now`: its mute when it has one (`mute`, as
/// alerts::Silences::MuteOf gives it), else the hold of the maintenance
/// windows it is in, in local time, until the last of them ends (windows that
/// follow on without a gap hold as one); none when neither holds.
rows::Silence SilenceOf(const config::Router& router, const std::optional<alerts::Mute>& mute,
                        alerts::WallClock::time_point now);

/// When a mute for `duration` set at `now` ends: in one or eight hours,
/// tomorrow at 08:00 local time (alerts::TomorrowMorning), or none (until
/// unmuted).
std::optional<alerts::WallClock::time_point> MuteEnd(ui::MuteFor duration,
                                                     alerts::WallClock::time_point now);

}  // namespace korbo::app
