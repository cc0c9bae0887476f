// Starting a program on POSIX systems: posix_spawnp, no shell, reaped by a
// detached waiter so no zombie is left behind.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "platform/openfolder.h"

extern char** environ;

namespace korbo::platform {

namespace {

// What the waiter learns of the program, shared with the caller who may
// have stopped waiting.
struct Exit {
  base::Mutex mu;
  base::CondVar cv;
  bool ended GUARDED_BY(mu) = false;
  int status GUARDED_BY(mu) = 0;
};

}  // namespace

base::Error runCommand(const std::string& name, const std::vector<std::string>& args,
                       std::chrono::milliseconds grace) {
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
  // Only the standard streams go to the file manager: router connections and
  // listening sockets open at this moment (Asio opens them inheritable) would
  // otherwise live on in it after Korbo has closed them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  int rc = posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Errorf("{}", std::strerror(rc));

  auto exit = std::make_shared<Exit>();
  auto reap = [pid, exit] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    base::MutexLock lock(exit->mu);
    exit->ended = true;
    exit->status = status;
    exit->cv.NotifyAll();
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    return {};  // started; nobody can watch it, so it counts as opened
  }
  const auto until = std::chrono::steady_clock::now() + grace;
  base::MutexLock lock(exit->mu);
  while (!exit->ended) {
    if (!exit->cv.WaitUntil(exit->mu, until)) break;
  }
  if (!exit->ended) return {};  // still running
  const int status = exit->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return base::Errorf("killed by signal {}", WTERMSIG(status));
  return base::Errorf("exited with status {}", WEXITSTATUS(status));
}

}  // namespace korbo::platform
