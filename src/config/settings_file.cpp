// settings.json read on its own, and written only over what Korbo last saw
// in it.
#include <string>
#include <utility>

#include "config/config.h"
#include "config/json.h"
#include "config/storage.h"
#include "config/storage_files.h"

namespace korbo::config {
namespace {

base::Error notSaved(std::string text, SettingsNotSaved::Kind kind, base::Error cause = {}) {
  return base::Error::WithPayload(std::move(text), SettingsNotSaved{kind}, std::move(cause));
}

}  // namespace

base::Result<Settings> LoadSettings(const std::string& path) {
  bool missing = false;
  auto text = readWhole(path, &missing);
  if (missing) return DefaultSettings().Normalize();
  if (text.err) {
    return notSaved(fmt::format("{} cannot be read: {}", kSettingsFile, text.err),
                    SettingsNotSaved::kDoesNotLoad, text.err);
  }
  Settings s = DefaultSettings();
  if (auto err = DecodeSettings(text.value, &s)) {
    return notSaved(fmt::format("{} cannot be read: parse {}: {}", kSettingsFile, path, err),
                    SettingsNotSaved::kDoesNotLoad, err);
  }
  return s.Normalize();
}

base::Error ReplaceSettings(const std::string& path, const Settings& base, const Settings& next) {
  auto onDisk = LoadSettings(path);
  if (onDisk.err) return onDisk.err;
  // Compared as loaded: "Dark" in the file is the "dark" Korbo put in force.
  if (onDisk.value != base.Normalize()) {
    return notSaved(fmt::format("{} was changed outside Korbo", kSettingsFile),
                    SettingsNotSaved::kChangedOnDisk);
  }
  if (auto err = writeJSONFile(path, next.Normalize())) {
    return notSaved(err.Text(), SettingsNotSaved::kOther, err);
  }
  return {};
}

}  // namespace korbo::config
