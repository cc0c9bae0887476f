#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/mutex.h"

namespace korbo::base {

namespace {

struct logTap {
  Mutex mu;
  std::shared_ptr<const LogFunc> fn GUARDED_BY(mu);
};

logTap& theTap() {
  static logTap tap;
  return tap;
}

}  // namespace

void SetLogTap(LogFunc tap) {
  auto next = tap ? std::make_shared<const LogFunc>(std::move(tap)) : nullptr;
  logTap& t = theTap();
  MutexLock lock(t.mu);
  t.fn.swap(next);
}

void LogLine(std::string_view line) {
  std::shared_ptr<const LogFunc> tap;
  {
    logTap& t = theTap();
    MutexLock lock(t.mu);
    tap = t.fn;
  }
  if (tap) (*tap)(line);
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  // One write(2) per line: the kernel keeps a single write to a pipe or
  // terminal whole, so lines from several threads do not interleave.
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

LogFunc ProgramLog() {
  return [](std::string_view line) { LogLine(line); };
}

}  // namespace korbo::base
