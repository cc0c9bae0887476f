/*
 * Supplies the build's version string and the footer text made from it.
 */
#include "version/version.h"

#include "version/version_config.h"

namespace korbo::version {

std::string_view Version() { return KORBO_VERSION_STRING; }

std::string FooterText() {
  std::string s(kDisplayName);
  s += " - ";
  s += Version();
  return s;
}

}  // namespace korbo::version
