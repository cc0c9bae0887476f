// The configuration directory and its files: locating, loading (and creating
// on first start) and writing by rename.
#include "config/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/text.h"
#include "config/hostport.h"
#include "config/json.h"

namespace korbo::config {
namespace {

std::string_view envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

base::Result<std::string> userConfigDir() {
#if defined(_WIN32)
  std::string_view appData = envOrEmpty("AppData");
  if (appData.empty()) return base::Errorf("%AppData% is not defined");
  return std::string(appData);
#elif defined(__APPLE__)
  std::string_view home = envOrEmpty("HOME");
  if (home.empty()) return base::Errorf("$HOME is not defined");
  return std::string(home) + "/Library/Application Support";
#else
  // A relative $XDG_CONFIG_HOME is invalid by the base-directory rules and
  // is ignored.
  std::string_view xdg = envOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return std::string(xdg);
  std::string_view home = envOrEmpty("HOME");
  if (home.empty()) return base::Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
#endif
}

// Creates `path` and its missing parents with mode 0700; an existing
// directory is fine, an existing non-directory is ENOTDIR.
base::Error mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto err = mkdirAll(path.substr(0, slash))) return err;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, e);
  }
  return {};
}

// Reads the whole file; `*missing` tells a file that does not exist apart.
base::Result<std::string> readWhole(const std::string& path, bool* missing) {
  *missing = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) *missing = true;
    return PathError("open", path, errno);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void splitPath(const std::string& path, std::string* dir, std::string* base) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

bool writeAll(int fd, std::string_view data, int* errnum) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *errnum = errno;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

base::Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return base::Error::WithPayload(fmt::format("{} {}: {}", op, path, reason),
                                  std::error_code(errnum, std::generic_category()));
}

base::Error writeFileAtomic(const std::string& path, std::string_view encoded) {
  auto fail = [&](const base::Error& cause) {
    return base::Wrapf(cause, "write {}: {}", path, cause);
  };
  std::string dir, base;
  splitPath(path, &dir, &base);
  std::string prefix = (dir == "/" ? "/" : dir + "/") + "." + base + ".tmp";

  std::random_device rd;
  std::mt19937 rng(rd());
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = prefix + std::to_string(rng());
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(PathError("createtemp", prefix + "*", errno));

  // From here every way out removes the temporary file by name; after a
  // successful rename there is nothing left to remove.
  struct Remover {
    const std::string& name;
    ~Remover() { ::unlink(name.c_str()); }
  } remover{tmp};

  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return fail(PathError("chmod", tmp, e));
  }
  int e = 0;
  if (!writeAll(fd, encoded, &e)) {
    ::close(fd);
    return fail(PathError("write", tmp, e));
  }
  // Flushed before the rename, so that a crash just after it cannot leave
  // an empty file in place of the old one.
  if (::fsync(fd) != 0) {
    e = errno;
    ::close(fd);
    return fail(PathError("sync", tmp, e));
  }
  if (::close(fd) != 0) return fail(PathError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(PathError("rename", tmp + " " + path, errno));
  }
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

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
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {};
  return writeJSONFile(path, ExampleRouters());
}

std::string Config::SettingsPath() const { return JoinPath(Dir, kSettingsFile); }

std::string Config::RoutersPath() const { return JoinPath(Dir, kRoutersFile); }

base::Error Config::SaveSettings() {
  Settings = Settings.Normalize();
  return writeJSONFile(SettingsPath(), Settings);
}

base::Error Config::SaveRouters() const { return writeJSONFile(RoutersPath(), Routers); }

base::Result<std::string> DefaultDir() {
  std::string_view env = base::TrimSpace(envOrEmpty("KORBO_CONFIG_DIR"));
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
