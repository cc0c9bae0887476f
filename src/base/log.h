#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace korbo::base {

/// Writes `line` and a line feed to the standard error stream in one write,
/// so that lines from many threads never interleave.
void LogLine(std::string_view line);

/// Formats and writes one log line: Logf("monitor: checking {} router(s)", n).
template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

/// Where a component sends its log lines: one finished line, without the
/// line feed. An empty LogFunc discards them.
using LogFunc = std::function<void(std::string_view line)>;

/// A LogFunc that writes to the program log (LogLine).
LogFunc ProgramLog();

/// Hands every line that LogLine writes to `tap` as well, on the writing
/// thread, for tests that read the program log; an empty LogFunc removes it.
/// A line being written while the tap changes may still reach the old one.
void SetLogTap(LogFunc tap);

}  // namespace korbo::base
