// The configuration directory and its files: locating, loading (and creating
// on first start) and writing by rename.
#include "config/storage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "config/hostport.h"
#include "config/json.h"
#include "config/storage_files.h"

namespace korbo::config {

std::string_view envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

namespace {

std::string reasonText(int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) {
    // Only the first letter is lowered: "No such file or directory" becomes "no such file or
    // directory". The cast is needed because tolower is undefined for a negative char.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

}  // namespace

base::Error PathError(std::string_view op, std::string_view path, int errnum) {
  return base::Error::WithPayload(fmt::format("{} {}: {}", op, path, reasonText(errnum)),
                                  std::error_code(errnum, std::generic_category()));
}

base::Error OSError(int errnum) {
  return base::Error::WithPayload(reasonText(errnum),
                                  std::error_code(errnum, std::generic_category()));
}

base::Error notRegularFile() { return base::Errorf("not a regular file"); }

base::Error fileTooLarge(int64_t maxBytes) {
  return base::Error::WithPayload(fmt::format("file too large (more than {} bytes)", maxBytes),
                                  std::error_code(EFBIG, std::generic_category()));
}

std::string finalTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  // As many links as the kernel follows in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it and never report one.
    // A path that does not exist is no link either, so the loop ends and the name is kept for a
    // file yet to be created.
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A link /a/b/s.json to ../c/s.json gives /a/b/../c/s.json; the dots are left for the system
    // to resolve, since folding them could go wrong where b is itself a link.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

base::Result<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes, bool* missing) {
  auto text = readWhole(path, missing, maxBytes);
  if (text.err) return base::Wrapf(text.err, "read {}: {}", path, text.err);
  return text;
}

base::Error MakeDirs(const std::string& dir) { return mkdirAll(dir); }

base::Error writeJSONFile(const std::string& path, const Settings& value) {
  auto text = EncodeSettings(value);
  if (text.err) return base::Wrapf(text.err, "encode {}: {}", path, text.err);
  return writeFileAtomic(path, text.value);
}

base::Error writeJSONFile(const std::string& path, const std::vector<Router>& value) {
  auto text = EncodeRouters(value);
  if (text.err) return base::Wrapf(text.err, "encode {}: {}", path, text.err);
  return writeFileAtomic(path, text.value);
}

base::Error writeExampleFile(const std::string& dir) {
  std::string path = JoinPath(dir, kExampleFile);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};
  return writeJSONFile(path, ExampleRouters());
}

std::vector<std::string> RemoveAbandonedTemporaryFiles(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  for (const char* file : {kSettingsFile, kRoutersFile, kExampleFile}) {
    // A linked file is saved beside its target, under the target's name.
    const fs::path target(finalTarget(JoinPath(dir, file)));
    // A bare file name has an empty parent, which directory_iterator cannot open; "." stands for
    // the same place.
    const fs::path where = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // ".<file>.tmp" and the digits writeFileAtomic adds.
    const std::string prefix = "." + target.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(where, ec)) {
      std::string name = entry.path().filename().string();
      // The name must be longer than the prefix because all_of is true for no characters at all.
      // For settings.json the prefix has 18 characters, so ".settings.json.tmp42" leaves "42",
      // while ".settings.json.tmp" is passed over.
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view digits = std::string_view(name).substr(prefix.size());
      bool allDigits = std::all_of(digits.begin(), digits.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; });
      if (allDigits && removeIfAbandoned(entry.path().string())) removed.push_back(name);
    }
  }
  // unique drops only neighbours, hence the sort. The names carry no directory, so one repeats
  // when two files link to targets of the same name in different directories and both had a
  // leftover with the same digits.
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  return removed;
}

std::string Config::SettingsPath() const { return JoinPath(Dir, kSettingsFile); }

std::string Config::RoutersPath() const { return JoinPath(Dir, kRoutersFile); }

base::Error Config::SaveSettings() {
  // The record in memory is normalised too, so it matches what is written, and it stays that way
  // even when the write fails.
  Settings = Settings.Normalize();
  return writeJSONFile(SettingsPath(), Settings);
}

base::Error Config::SaveRouters() const { return writeJSONFile(RoutersPath(), Routers); }

base::Result<std::string> DefaultDir() {
  std::string_view env = base::TrimSpace(envOrEmpty("KORBO_CONFIG_DIR"));
  // A variable holding only white space counts as unset. Its value is taken as the whole path:
  // /srv/k stays /srv/k, while a user directory /home/u/.config becomes /home/u/.config/korbo.
  if (!env.empty()) return std::string(env);
  auto dir = userConfigDir();
  if (dir.err) {
    return base::Wrapf(dir.err, "locate user configuration directory: {}", dir.err);
  }
  return JoinPath(dir.value, "korbo");
}

base::Result<Config> Load() {
  auto dir = DefaultDir();
  if (dir.err) return dir.err;
  return LoadFrom(dir.value);
}

// Replaces the list only while the file still decodes to `base`, the list the caller started from.
// Reading, comparing and validating all come before the write, so a refusal there leaves the file
// untouched. The kind in the payload tells a changed file and one that does not parse apart from
// other failures.
base::Error ReplaceRouters(const std::string& path, const std::vector<Router>& base,
                           const std::vector<Router>& next) {
  auto notSaved = [](std::string text, RoutersNotSaved::Kind kind, base::Error cause = {}) {
    return base::Error::WithPayload(std::move(text), RoutersNotSaved{kind}, std::move(cause));
  };
  bool missing = false;
  auto text = readWhole(path, &missing);
  std::vector<Router> onDisk;
  // With no file `onDisk` stays empty, so the save goes on only if `base` is empty too.
  if (!missing) {
    if (text.err) {
      return notSaved(fmt::format("read {}: {}", path, text.err), RoutersNotSaved::kOther,
                      text.err);
    }
    auto routers = DecodeRouters(text.value);
    if (routers.err) {
      return notSaved(fmt::format("parse {}: {}", path, routers.err), RoutersNotSaved::kDoesNotLoad,
                      routers.err);
    }
    onDisk = std::move(routers.value);
  }
  // Decoded lists are compared, so different spacing in the file is no change, but a different
  // order of routers is.
  if (onDisk != base) {
    return notSaved(fmt::format("{} changed on disk since it was loaded", kRoutersFile),
                    RoutersNotSaved::kChangedOnDisk);
  }
  // A list that would not load again is not written: deleting a router
  // that others name as their parent, say.
  if (auto err = ValidateParents(next)) return notSaved(err.Text(), RoutersNotSaved::kOther, err);
  if (auto err = ValidateMaintenance(next)) {
    return notSaved(err.Text(), RoutersNotSaved::kOther, err);
  }
  if (auto err = writeJSONFile(path, next)) {
    return notSaved(err.Text(), RoutersNotSaved::kOther, err);
  }
  return {};
}

// The first failure ends the load, so a Config is returned only when both settings and routers are
// in place. Files created before that failure stay: a routers.json that does not parse can leave a
// new settings.json beside it.
base::Result<Config> LoadFrom(const std::string& dir) {
  if (auto err = mkdirAll(dir)) {
    return base::Wrapf(err, "create configuration directory {}: {}", dir, err);
  }
  Config cfg;
  cfg.Dir = dir;
  cfg.Settings = DefaultSettings();

  const std::string settingsPath = cfg.SettingsPath();
  bool missing = false;
  auto text = readWhole(settingsPath, &missing);
  if (missing) {
    if (auto err = cfg.SaveSettings()) return err;
  } else if (text.err) {
    return base::Wrapf(text.err, "read {}: {}", settingsPath, text.err);
  } else {
    Settings s = DefaultSettings();
    if (auto err = DecodeSettings(text.value, &s)) {
      return base::Wrapf(err, "parse {}: {}", settingsPath, err);
    }
    // The file keeps what the user wrote; only the loaded record is
    // normalised.
    cfg.Settings = s.Normalize();
  }

  const std::string routersPath = cfg.RoutersPath();
  text = readWhole(routersPath, &missing);
  if (missing) {
    // `cfg.Routers` is still empty here, so a first start writes an empty list. The example is
    // written only on this branch: once deleted, it does not come back while routers.json exists.
    if (auto err = cfg.SaveRouters()) return err;
    if (auto err = writeExampleFile(dir)) return err;
  } else if (text.err) {
    return base::Wrapf(text.err, "read {}: {}", routersPath, text.err);
  } else {
    auto routers = DecodeRouters(text.value);
    if (routers.err) return base::Wrapf(routers.err, "parse {}: {}", routersPath, routers.err);
    cfg.Routers = std::move(routers.value);
  }
  return cfg;
}

}  // namespace korbo::config
