// Configuration files on POSIX systems: owner-only modes, fsync before the
// rename and of the directory after it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "config/storage.h"
#include "config/storage_files.h"

namespace korbo::config {
namespace {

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

// Opened without blocking, so that a pipe with no writer or a device cannot
// hold the caller (the main thread at start, the watcher while running);
// what is opened is then judged by its own status, not by a second lookup of
// the path that could name something else by then.
base::Result<std::string> readWhole(const std::string& path, bool* missing, int64_t maxBytes) {
  *missing = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) *missing = true;
    return OSError(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return OSError(errno);
  if (S_ISDIR(st.st_mode)) return OSError(EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegularFile();
  if (st.st_size > maxBytes) return fileTooLarge(maxBytes);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OSError(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (data.size() > static_cast<size_t>(maxBytes)) return fileTooLarge(maxBytes);
  }
  return data;
}

base::Error writeFileAtomic(const std::string& path, std::string_view encoded) {
  auto fail = [&](const base::Error& cause) {
    return base::Wrapf(cause, "write {}: {}", path, cause);
  };
  // A linked file (kept in a dotfiles repository, say) is replaced where it
  // lives; renaming over the link would cut it off.
  const std::string target = finalTarget(path);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(notRegularFile());
  }
  std::string dir, base;
  splitPath(target, &dir, &base);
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
  // Held until the rename: a temporary file nobody holds a lock on was left
  // by a save that never finished, and the next start removes it.
  (void)::flock(fd, LOCK_EX);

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
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    e = errno;
    ::close(fd);
    return fail(PathError("rename", tmp + " " + target, e));
  }
  // The contents are on disk already (fsync above); closing can lose nothing.
  ::close(fd);
  // Make the rename itself durable; a failure here loses nothing already
  // written, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool removeIfAbandoned(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The lock is free only when the process that wrote the file is gone.
  bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace korbo::config
