/*
 * Takes the user's configuration directory from %AppData% unchanged, returning an error when it is
 * empty.
 */
#include "config/storage_files.h"

namespace korbo::config {

base::Result<std::string> userConfigDir() {
  std::string_view appData = envOrEmpty("AppData");
  if (appData.empty()) return base::Errorf("%AppData% is not defined");
  return std::string(appData);
}

}  // namespace korbo::config
