#pragma once

#include <string>
#include <string_view>

namespace korbo::version {

/// "Korbo": the start line, log lines, window and notification titles.
inline constexpr std::string_view kDisplayName = "Korbo";

/// The program version, set by the build ("0.3.0").
std::string_view Version();

/// The footer text: "Korbo - 0.3.0".
std::string FooterText();

}  // namespace korbo::version
