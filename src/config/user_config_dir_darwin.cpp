/*
 * Builds the user's configuration directory from $HOME, returning an error when that is empty.
 */
#include "config/storage_files.h"

namespace korbo::config {

base::Result<std::string> userConfigDir() {
  std::string_view home = envOrEmpty("HOME");
  if (home.empty()) return base::Errorf("$HOME is not defined");
  return std::string(home) + "/Library/Application Support";
}

}  // namespace korbo::config
