/*
 * Turns the mute chosen in the window into an absolute end time, counted from the caller's `now`
 * rather than a clock read here, so tests can fix it.
 */
#include "app/mute_end.h"

#include <chrono>

namespace korbo::app {

std::optional<alerts::WallClock::time_point> MuteEnd(ui::MuteFor duration,
                                                     alerts::WallClock::time_point now) {
  switch (duration) {
    case ui::MuteFor::kOneHour:
      return now + std::chrono::hours(1);
    case ui::MuteFor::kEightHours:
      return now + std::chrono::hours(8);
    case ui::MuteFor::kUntilTomorrow:
      return alerts::TomorrowMorning(now);
    case ui::MuteFor::kUntilUnmuted:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korbo::app
