// Configuration files on Windows. The directory lives in the user's profile
// (%AppData%), whose access list already keeps other users out, so no mode
// is set. The new file is flushed before it replaces the old one with a
// write-through rename.
#include <windows.h>

#include <cerrno>
#include <random>
#include <string>

#include "config/storage.h"
#include "config/storage_files.h"

namespace korbo::config {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The errno that reads as this Windows error does.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

base::Error lastError(std::string_view op, std::string_view path) {
  return PathError(op, path, errnoOf(GetLastError()));
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

bool isDirectory(const std::wstring& path, bool* exists) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  *exists = attrs != INVALID_FILE_ATTRIBUTES;
  return *exists && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

base::Error mkdirAll(const std::string& path) {
  bool exists = false;
  if (isDirectory(widen(path), &exists)) return {};
  if (exists) return PathError("mkdir", path, ENOTDIR);
  size_t end = path.size();
  while (end > 1 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  const size_t sep = path.find_last_of("/\\", end - 1);
  // "C:" or "" before the separator is a root: nothing to make there.
  if (sep != std::string::npos && sep > 0 && path[sep - 1] != ':') {
    if (auto err = mkdirAll(path.substr(0, sep))) return err;
  }
  if (!CreateDirectoryW(widen(path).c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Someone else may have made it meanwhile.
    if (isDirectory(widen(path), &exists)) return {};
    return PathError("mkdir", path, errnoOf(code));
  }
  return {};
}

// The handle is judged by its own information, not by a second lookup of
// the path: a directory (opened only with backup semantics), a pipe or a
// console is refused before anything is read.
base::Result<std::string> readWhole(const std::string& path, bool* missing, int64_t maxBytes) {
  *missing = false;
  Handle file{CreateFileW(
      widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    const int e = errnoOf(GetLastError());
    if (e == ENOENT) *missing = true;
    return OSError(e);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.h, &info)) return OSError(errnoOf(GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OSError(EISDIR);
  if (GetFileType(file.h) != FILE_TYPE_DISK) return notRegularFile();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.h, &size)) return OSError(errnoOf(GetLastError()));
  if (size.QuadPart > maxBytes) return fileTooLarge(maxBytes);
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) return OSError(errnoOf(GetLastError()));
    if (n == 0) break;
    data.append(buf, n);
    // The file may grow while it is read.
    if (data.size() > static_cast<size_t>(maxBytes)) return fileTooLarge(maxBytes);
  }
  return data;
}

base::Error writeFileAtomic(const std::string& path, std::string_view encoded) {
  auto fail = [&](const base::Error& cause) {
    return base::Wrapf(cause, "write {}: {}", path, cause);
  };
  // A linked file is replaced where it lives; moving over the link would cut
  // it off.
  const std::string target = finalTarget(path);
  {
    Handle existing{CreateFileW(widen(target).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (existing.h != INVALID_HANDLE_VALUE && GetFileType(existing.h) != FILE_TYPE_DISK) {
      return fail(notRegularFile());
    }
  }
  const size_t sep = lastSeparator(target);
  const std::string dir = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);
  const std::string base = sep == std::string::npos ? target : target.substr(sep + 1);
  const std::string prefix = dir + "." + base + ".tmp";

  std::random_device rd;
  std::mt19937 rng(rd());
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = prefix + std::to_string(rng());
    h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("createtemp", prefix + "*"));

  // From here every way out removes the temporary file by name; after a
  // successful rename there is nothing left to remove.
  struct Remover {
    const std::string& name;
    ~Remover() { DeleteFileW(widen(name).c_str()); }
  } remover{tmp};
  {
    Handle file{h};
    while (!encoded.empty()) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(encoded.size(), 1u << 30));
      if (!WriteFile(file.h, encoded.data(), want, &n, nullptr)) {
        return fail(lastError("write", tmp));
      }
      encoded.remove_prefix(n);
    }
    // Flushed before the rename, so that a crash just after it cannot leave
    // an empty file in place of the old one.
    if (!FlushFileBuffers(file.h)) return fail(lastError("sync", tmp));
  }
  if (!MoveFileExW(widen(tmp).c_str(), widen(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(lastError("rename", tmp + " " + target));
  }
  return {};
}

// A save in progress holds its temporary file open without sharing, so the
// delete fails for it; only between its close and its move is it unguarded.
bool removeIfAbandoned(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

}  // namespace korbo::config
