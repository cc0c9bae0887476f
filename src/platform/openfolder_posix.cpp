// Starting a program on POSIX systems: posix_spawnp, no shell, reaped by a
// detached waiter so no zombie is left behind.
#if !defined(_WIN32)

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/openfolder.h"

extern char** environ;

namespace korbo::platform {

base::Error runCommand(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(name);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a program that cannot be executed through the return value
  // (it uses vfork/clone with an error pipe), so "not found" is caught here.
  int rc = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return base::Errorf("{}", std::strerror(rc));

  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace korbo::platform

#endif
