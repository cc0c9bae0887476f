#pragma once

#include <string>
#include <string_view>

namespace korbo::version {

/// "Korbo": the start line, log lines, window and notification titles.
inline constexpr std::string_view kDisplayName = "Korbo";

/// The program version, set by the build from the project's ("1.2.3").
std::string_view Version();

/// The footer text: "Korbo - " and Version().
std::string FooterText();

}  // namespace korbo::version
