#pragma once

// When a mute chosen in the window ends.

#include <optional>

#include "alerts/silences.h"
#include "ui/silence_text.h"

namespace korbo::app {

/// When a mute for `duration` set at `now` ends: in one or eight hours,
/// tomorrow at 08:00 local time (alerts::TomorrowMorning), or none (until
/// unmuted).
std::optional<alerts::WallClock::time_point> MuteEnd(ui::MuteFor duration,
                                                     alerts::WallClock::time_point now);

}  // namespace korbo::app
