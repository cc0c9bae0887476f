#include "config/storage_files.h"

namespace korbo::config {

base::Result<std::string> userConfigDir() {
  // A relative $XDG_CONFIG_HOME is invalid by the base-directory rules and
  // is ignored.
  std::string_view xdg = envOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return std::string(xdg);
  std::string_view home = envOrEmpty("HOME");
  if (home.empty()) return base::Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

}  // namespace korbo::config
