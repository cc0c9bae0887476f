// Round benchmark: real check rounds of the monitoring service, with the
// default fetcher, against korbo-routersim running as a separate process, and
// the program's row provider with a subscriber that keeps the rows as the
// window's model does. Prints, per configuration, the round's wall time, CPU
// time, peak memory growth and routers online, then compares the CPU time
// with two independent clients checking the same routers: python3-librouteros
// (the target) and floor_round, the least any client must do (for scale:
// most of it is the kernel's TCP work, which no client avoids).
//
// Two configurations show the round bounded by the open-file limit: 2000
// routers with the bench's own soft limit lowered to 256 for the rounds, and
// 30,000 routers served from 127.0.0.2 and up (10,000 a loopback address, so
// that the simulators' ports stay below the ephemeral range) with the soft
// limit at 20,000, so that a round cannot have every check in flight at once.
// The librouteros client is too slow for them; the bare client runs over
// each address's routers in turn (its CPU and wall time added up), as it
// opens every connection at once.
//
// Both sides are noisy on a shared machine, so each configuration runs
// several rounds and several runs of each client, and the targets use
// medians.
// The first round is reported but left out of the medians: it also pays for
// what the program sets up once (threads, I/O context, heap), while every
// later round, one per refresh interval, is what the program lives with.
//
// Usage: round_bench [--sim PATH] [--python-script PATH] [--base-port P]
//                    [--large N] [--delayed N] [--delay-ms D] [--rounds N]
//                    [--low-limit N] [--low-limit-files F]
//                    [--bounded N] [--bounded-files F] [--per-address N]
//                    [--python-runs N] [--no-python] [--history DB]
//                    [--scrape-hz HZ] [--scrape-whole]
// --python-runs and --no-python apply to both independent clients.
// --scrape-hz does what the metrics endpoint does for a scrape HZ times a
// second during the odd rounds, and compares them with the even ones;
// --scrape-whole has each scrape copy and write everything, as the endpoint
// did before it kept the text of unchanged routers. A
// configuration of 0 routers is left out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "history/recorder.h"
#include "metrics/gzip.h"
#include "metrics/metrics.h"
#include "monitor/service.h"
#include "net/io.h"
#include "platform/allocator.h"
#include "platform/rlimit.h"
#include "rows/provider.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using korbo::monitor::Service;
using korbo::monitor::Status;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string sim;
  std::string pythonScript;
  std::string floorClient;
  int basePort = 21000;
  int large = 10000;
  int delayed = 1000;
  int lowLimit = 2000;      // routers checked under a low open-file limit
  int lowLimitFiles = 256;  // that limit
  int bounded = 30000;      // routers on several addresses, more than a round runs at once
  int boundedFiles = 20000;
  int perAddress = 10000;  // routers per loopback address in the bounded configuration
  int delayMs = 100;
  int rounds = 4;
  int pythonRuns = 3;
  bool python = true;
  std::string history;       // a history database the rounds are recorded in
  double scrapeHz = 0;       // scrapes a second during every other round
  bool scrapeWhole = false;  // each scrape copies and writes everything
};

// The median of `v` (the lower middle one of an even count); 0 when empty.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

// A started program, stopped with SIGTERM (then SIGKILL) and reaped on every
// way out.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { Stop(); }
  bool ok() const { return pid_ > 0; }
  // Waits for the program to end by itself; returns its wait status.
  int Wait() {
    int st = 0;
    if (pid_ > 0) {
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return st;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
};

sockaddr_in ipv4(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

bool portAccepts(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = ipv4(address, port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool waitPort(const std::string& address, int port, Clock::duration limit) {
  auto until = Clock::now() + limit;
  while (!portAccepts(address, port)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The process's CPU time, with the events that cost most of it outside the
// program's own code: page faults and context switches.
struct Cpu {
  double user = 0, sys = 0;
  long faults = 0, switches = 0, preempted = 0;
  double total() const { return user + sys; }
  Cpu operator-(const Cpu& o) const {
    return {user - o.user, sys - o.sys, faults - o.faults, switches - o.switches,
            preempted - o.preempted};
  }
};

Cpu cpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6,
          u.ru_minflt + u.ru_majflt, u.ru_nvcsw, u.ru_nivcsw};
}

// CPU time so far of the process's threads, summed by thread name (the
// program names its monitoring and I/O threads), from
// /proc/self/task/*/schedstat, which counts in nanoseconds.
std::map<std::string, double> cpuByThreadName() {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream stat(task.path() / "schedstat");
    std::string name;
    double ns = 0;
    if (std::getline(comm, name) && (stat >> ns)) out[name] += ns / 1e9;
  }
  return out;
}

std::map<std::string, double> operator-(std::map<std::string, double> a,
                                        const std::map<std::string, double>& b) {
  for (const auto& [name, s] : b) a[name] -= s;  // a thread that ended shows as negative
  return a;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long procKiB(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  std::string want = std::string(field) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0+).
void resetPeakRSS() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

// The six texts of a row, as the subscriber keeps them.
struct Row {
  std::string Name, Address, Status, Model, Version, Detail;
};


struct Figures {
  double wall = 0;
  Cpu cpu;
  std::map<std::string, double> threads;
  long rssGrowthKiB = 0;
  size_t online = 0;
  size_t routers = 0;
  size_t notifications = 0;
  size_t fdErrors = 0;
  long fdGrowth = -1;  // peak open descriptors above the round's start; -1: not sampled
  std::string firstError;
};

size_t openFds() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Counts the process's open descriptors every few milliseconds while it
// lives, keeping the peak. Listing thousands of descriptors costs CPU time,
// so only the first round, left out of the medians, is sampled.
class FdSampler {
 public:
  FdSampler() : base_(openFds()), thread_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), openFds());
      std::this_thread::sleep_for(5ms);
    }
  }) {}
  ~FdSampler() { Stop(); }
  long Growth() {
    Stop();
    return static_cast<long>(peak_) - static_cast<long>(base_);
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t base_;
  std::atomic<size_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --scrape-hz: what the metrics endpoint does for a scrape (the statuses
// changed since the last one copied, their routers' lines written again,
// gzip), `hz` times a second on a thread of its own while switched on.
// `whole`: each scrape copies every status and writes every line, as the
// endpoint did before it kept them between scrapes.
class Scraper {
 public:
  Scraper(const Service& service, double hz, bool whole)
      : whole_(whole), thread_([this, &service, hz] { run(service, hz); }) {}
  ~Scraper() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void SetOn(bool on) {
    std::lock_guard lock(mu_);
    on_ = on;
  }
  size_t Scrapes() {
    std::lock_guard lock(mu_);
    return scrapes_;
  }

 private:
  void run(const Service& service, double hz) {
    korbo::metrics::Figures figures;
    korbo::metrics::ExpositionWriter writer;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / hz));
    auto next = Clock::now();
    std::unique_lock lock(mu_);
    while (!stop_) {
      next += period;
      if (on_) {
        lock.unlock();
        std::optional<std::string> packed;
        if (whole_) {
          figures.Statuses = service.Snapshot();
          packed = korbo::metrics::Gzip(korbo::metrics::Exposition(figures));
        } else {
          service.Update(figures.Statuses, figures.Versions);
          packed = writer.Gzip(figures);
        }
        lock.lock();
        scrapes_ += packed ? 1 : 0;
      }
      cv_.wait_until(lock, next, [&] { return stop_; });
    }
  }

  const bool whole_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false, on_ = false;
  size_t scrapes_ = 0;
  std::thread thread_;
};

// Runs `rounds` rounds over `routers` and returns the figures of the last.
// With `scrapeHz`, the odd rounds are scraped and the even ones are not:
// neighbours in time, so that the machine's drift touches both alike.
std::vector<Figures> runRounds(const std::vector<korbo::config::Router>& routers, int rounds,
                               const std::string& history, double scrapeHz, bool scrapeWhole) {
  std::mutex mu;
  std::condition_variable cv;
  size_t settledRounds = 0;
  size_t notifications = 0;
  std::vector<Row> rows;
  size_t fdErrors = 0;
  std::string firstError;

  auto log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    if (line.find("too many open files") != std::string_view::npos) ++fdErrors;
    if (firstError.empty() && line.find("checking") == std::string_view::npos) {
      firstError = std::string(line);
    }
  };
  auto service = Service::New(routers, 1h, 60s, nullptr, nullptr, log);
  // The program's own row provider, told only what changed, and a subscriber
  // that keeps the rows as the window's model does.
  auto provider = korbo::rows::NewProvider(service.get(), routers);
  // The program's history recorder, listening as the program's does.
  std::unique_ptr<korbo::history::Recorder> recorder;
  std::function<void()> unsubscribeHistory = [] {};
  if (!history.empty()) {
    recorder = std::make_unique<korbo::history::Recorder>(korbo::history::RecorderOptions{
        .Path = history, .OnAlerts = {}, .OnTrouble = {}, .Logf = log, .Now = {}});
    unsubscribeHistory = service->SubscribeChanges(
        [rec = recorder.get()](const korbo::monitor::Changes& c) { rec->Observe(c); });
  }
  size_t checking = 0;
  (void)provider->SubscribeChanges([&](const korbo::rows::RowChanges& changes) {
    std::lock_guard lock(mu);
    if (changes.Count != rows.size()) {
      rows.assign(changes.Count, Row{});
      checking = 0;
    }
    for (const auto& [i, r] : changes.Rows) {
      checking -= rows[i].Status == "Checking";
      checking += r.Status == "Checking";
      rows[i] = Row{r.Name, r.Address, r.Status, r.Model, r.Version, r.Detail};
    }
    ++notifications;
    // Only a settled round is waited for; waking the bench's own thread on
    // every notification would add its cost to the program's.
    if (checking == 0 && changes.Count > 0) {
      ++settledRounds;
      cv.notify_all();
    }
  });

  std::vector<Figures> out;
  std::optional<Scraper> scraper;
  if (scrapeHz > 0) scraper.emplace(*service, scrapeHz, scrapeWhole);
  std::vector<double> scrapedWall, plainWall, scrapedCpu, plainCpu;
  auto [token, cancel] = korbo::base::WithCancel(korbo::base::Token());
  for (int round = 0; round < rounds; ++round) {
    if (scraper) scraper->SetOn(round % 2 == 1);
    {
      std::lock_guard lock(mu);
      notifications = 0;
      fdErrors = 0;
      firstError.clear();
    }
    long rssBefore = procKiB("VmRSS");
    resetPeakRSS();
    Cpu cpu0 = cpuNow();
    auto threads0 = cpuByThreadName();
    std::optional<FdSampler> fds;
    if (round == 0) fds.emplace();
    auto t0 = Clock::now();
    if (round == 0) {
      service->Start(token);
    } else {
      service->Refresh();
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return settledRounds > static_cast<size_t>(round); });
    Figures f;
    if (fds) f.fdGrowth = fds->Growth();
    f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpu = cpuNow() - cpu0;
    f.threads = cpuByThreadName() - threads0;
    f.rssGrowthKiB = procKiB("VmHWM") - rssBefore;
    f.routers = rows.size();
    for (const auto& r : rows) f.online += r.Status == "Online";
    f.notifications = notifications;
    f.fdErrors = fdErrors;
    f.firstError = firstError;
    out.push_back(f);
    if (scraper && round > 0) {
      (round % 2 == 1 ? scrapedWall : plainWall).push_back(f.wall);
      (round % 2 == 1 ? scrapedCpu : plainCpu).push_back(f.cpu.total());
    }
  }
  if (scraper) {
    const size_t scrapes = scraper->Scrapes();
    scraper.reset();
    fmt::print(
        "  scraped at {} Hz ({} scrapes): rounds scraped median wall {:.3f} s cpu {:.3f} s; "
        "not scraped {:.3f} s / {:.3f} s; wall ratio {:.3f}\n",
        scrapeHz, scrapes, median(scrapedWall), median(scrapedCpu), median(plainWall),
        median(plainCpu), median(scrapedWall) / median(plainWall));
  }
  cancel();
  service->Stop();
  unsubscribeHistory();
  if (recorder) {
    recorder->FlushAndWait();
    const auto st = recorder->Stats();
    fmt::print("  history: {} transactions, writing thread {:.2f} ms per round, slowest {:.1f} ms\n",
               st.Rounds, std::chrono::duration<double, std::milli>(st.Busy).count() / rounds,
               std::chrono::duration<double, std::milli>(st.Slowest).count());
  }
  return out;
}

// Routers served on one loopback address, on consecutive ports from the
// base port.
struct Share {
  std::string address;
  int count;
};

std::vector<korbo::config::Router> simRouters(int basePort, const std::vector<Share>& shares) {
  std::vector<korbo::config::Router> rs;
  for (const auto& share : shares) {
    for (int i = 0; i < share.count; ++i) {
      korbo::config::Router r;
      r.Name = fmt::format("sim-{:05}", rs.size() + 1);
      r.Address = share.address;
      r.Port = basePort + i;
      r.Username = "admin";
      r.Password = "korbo";
      rs.push_back(std::move(r));
    }
  }
  return rs;
}

struct Config {
  std::string name;
  int count = 0;
  int delayMs = 0;
  bool floor = false;   // run the bare client
  bool python = false;  // run librouteros
  // The process's soft open-file limit while the rounds run; 0 leaves it.
  uint64_t files = 0;
  // Routers per loopback address from 127.0.0.2 on; 0 puts all on 127.0.0.1.
  int perAddress = 0;

  std::vector<Share> shares() const {
    if (perAddress <= 0) return {{"127.0.0.1", count}};
    std::vector<Share> out;
    for (int first = 0; first < count; first += perAddress) {
      out.push_back(
          {fmt::format("127.0.0.{}", 2 + out.size()), std::min(perAddress, count - first)});
    }
    return out;
  }
};

// Sets the soft open-file limit for as long as it lives, then puts back the
// one before. The service reads it at each round's start.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(uint64_t files) {
    if (files == 0 || ::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    rlimit lim = before_;
    lim.rlim_cur = static_cast<rlim_t>(files);
    set_ = ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
    if (!set_) fmt::print(stderr, "round_bench: setrlimit {}: {}\n", files, std::strerror(errno));
  }
  ~SoftFileLimit() {
    if (set_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;
  bool ok(uint64_t files) const { return files == 0 || set_; }

 private:
  rlimit before_{};
  bool set_ = false;
};

uint64_t hardFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_max == RLIM_INFINITY) return UINT64_MAX;
  return lim.rlim_max;
}

// A simulator holds two descriptors per router (listener and connection):
// large configurations are served by several, each within the open-file
// limit.
constexpr int kPerSimulator = 6000;

// Why configuration `c` cannot run here, or nothing: the open-file hard
// limit must cover the rounds' soft limit, each simulator and the bare
// client (every connection of an address at once), and every address must be
// one this machine can listen on.
std::optional<std::string> cannotRun(const Config& c) {
  uint64_t need = c.files;
  for (const auto& share : c.shares()) {
    const auto chunk = static_cast<uint64_t>(std::min(kPerSimulator, share.count));
    need = std::max(need, 2 * chunk + 64);
    if (c.floor) need = std::max(need, static_cast<uint64_t>(share.count) + 64);
  }
  if (const uint64_t hard = hardFileLimit(); hard < need) {
    return fmt::format(
        "it needs an open-file limit of {} and the hard limit is {}; raise it (as root: "
        "ulimit -Hn {}, or LimitNOFILE={} for a systemd unit) and run again",
        need, hard, need, need);
  }
  for (const auto& share : c.shares()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = ipv4(share.address, 0);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
      return fmt::format(
          "cannot listen on {}: {}; Linux routes all of 127.0.0.0/8 to the loopback interface, "
          "elsewhere add the address to it (e.g. ifconfig lo0 alias {}) and run again",
          share.address, std::strerror(err), share.address);
    }
  }
  return std::nullopt;
}

struct Outcome {
  std::string name;
  double wall = 0;        // median over the rounds after the first
  double cpu = 0;         // median over the rounds after the first
  size_t routers = 0;
  size_t leastOnline = 0;  // the fewest routers online in any round
  size_t fdErrors = 0;     // over all rounds
  long worstRssKiB = 0;    // the largest peak growth of any round
  long fdGrowth = 0;       // peak descriptors above the start, first round
  size_t maxInFlight = 0;  // checks a round ran at once under the rounds' limit
  // Medians over the runs of the independent clients.
  std::optional<double> floorCpu, floorWall, pythonCpu;
  double kibPerRouter() const {
    return static_cast<double>(worstRssKiB) / static_cast<double>(std::max<size_t>(routers, 1));
  }
};

// Width of the configuration names in the lines printed.
size_t gNameWidth = 28;

// Runs an independent client `runs` times over the routers being served; a
// run is one program per address share, run one after the other, each
// printing "online=N routers=N wall_s=X cpu_s=Y user_s=U sys_s=S"; a run's
// figures are their sums. Returns the medians of CPU and wall time, or
// nothing when no run printed all of its figures.
std::optional<std::pair<double, double>> runClient(
    const std::string& config, const std::string& label,
    const std::vector<std::vector<std::string>>& shares, int runs) {
  std::vector<double> cpus, walls;
  for (int run = 0; run < std::max(runs, 1); ++run) {
    double cpu = 0, wall = 0, user = 0, sys = 0;
    unsigned long online = 0, routers = 0;
    bool complete = true;
    for (const auto& argv : shares) {
      std::string out = fmt::format("/tmp/korbo-round-bench-client-{}.txt", ::getpid());
      Child client(argv, out);
      client.Wait();
      std::ifstream f(out);
      std::string line;
      std::getline(f, line);
      double c = 0, w = 0, u = 0, s = 0;
      unsigned long on = 0, n = 0;
      if (std::sscanf(line.c_str(),
                      "online=%lu routers=%lu wall_s=%lf cpu_s=%lf user_s=%lf sys_s=%lf", &on, &n,
                      &w, &c, &u, &s) == 6) {
        cpu += c, wall += w, user += u, sys += s, online += on, routers += n;
      } else {
        fmt::print(stderr, "round_bench: {} run printed {:?}\n", label, line);
        complete = false;
      }
      while (std::getline(f, line)) fmt::print("    {}: {}\n", label, line);
      std::filesystem::remove(out);
    }
    if (!complete) continue;
    cpus.push_back(cpu);
    walls.push_back(wall);
    fmt::print(
        "{:<{}} {} run {}: wall {:7.3f} s  cpu {:7.3f} s (user {:.3f}, sys {:.3f})  "
        "online {}/{}{}\n",
        config, gNameWidth, label, run + 1, wall, cpu, user, sys, online, routers,
        shares.size() > 1 ? fmt::format("  ({} addresses one after the other)", shares.size())
                          : "");
  }
  if (cpus.empty()) return std::nullopt;
  fmt::print("{:<{}} {} median: wall {:7.3f} s  cpu {:7.3f} s\n", config, gNameWidth, label,
             median(walls), median(cpus));
  return std::pair{median(cpus), median(walls)};
}

std::optional<Outcome> runConfig(const Args& a, const Config& c) {
  if (auto why = cannotRun(c)) {
    fmt::print("round_bench: skipping \"{}\": {}\n\n", c.name, *why);
    std::fflush(stdout);
    return std::nullopt;
  }
  const std::vector<Share> shares = c.shares();
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<std::string> simOuts;
  std::vector<std::pair<std::string, int>> lastPorts;  // one per simulator
  for (const auto& share : shares) {
    // Even parts: the simulators finish binding at about the same time.
    const int parts = (share.count + kPerSimulator - 1) / kPerSimulator;
    const int size = (share.count + parts - 1) / parts;
    for (int first = 0; first < share.count; first += size) {
      const int count = std::min(size, share.count - first);
      simOuts.push_back(
          fmt::format("/tmp/korbo-round-bench-sim-{}-{}-{}.txt", ::getpid(), share.address, first));
      std::vector<std::string> argv = {a.sim, "--address", share.address, "--count",
                                       std::to_string(count)};
      argv.insert(argv.end(),
                  {"--base-port", std::to_string(a.basePort + first), "--threads", "2"});
      if (c.delayMs > 0) argv.insert(argv.end(), {"--delay-ms", std::to_string(c.delayMs)});
      sims.push_back(std::make_unique<Child>(argv, simOuts.back()));
      if (!sims.back()->ok()) {
        fmt::print(stderr, "round_bench: cannot start {}\n", a.sim);
        return std::nullopt;
      }
      lastPorts.emplace_back(share.address, a.basePort + first + count - 1);
    }
  }
  // A simulator binds every port before it serves any.
  for (const auto& [address, port] : lastPorts) {
    if (!waitPort(address, port, 180s)) {
      fmt::print(stderr, "round_bench: the simulator does not serve {}:{}\n", address, port);
      return std::nullopt;
    }
  }
  Outcome o;
  o.name = c.name;
  std::vector<Figures> figures;
  {
    SoftFileLimit limit(c.files);
    if (!limit.ok(c.files)) return std::nullopt;
    o.maxInFlight = korbo::monitor::MaxInFlightFor(korbo::platform::OpenFileLimit(),
                                                   korbo::net::ProgramIo().Threads());
    fmt::print("{:<{}} open-file limit {}: at most {} checks at once\n", c.name, gNameWidth,
               korbo::platform::OpenFileLimit(), o.maxInFlight);
    figures = runRounds(simRouters(a.basePort, shares), std::max(a.rounds, 2), a.history, a.scrapeHz,
                        a.scrapeWhole);
  }
  for (size_t i = 0; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    fmt::print(
        "{:<{}} round {}: wall {:7.3f} s  cpu {:7.3f} s (user {:.3f}, sys {:.3f}; faults {}, "
        "switches {} + {} preempted)  peak RSS +{:7.1f} MiB ({:5.1f} KiB/router)  online {}/{}  "
        "notifications {}{}{}\n",
        c.name, gNameWidth, i + 1, f.wall, f.cpu.total(), f.cpu.user, f.cpu.sys, f.cpu.faults,
        f.cpu.switches, f.cpu.preempted, f.rssGrowthKiB / 1024.0,
        static_cast<double>(f.rssGrowthKiB) / c.count, f.online, f.routers, f.notifications,
        f.fdErrors ? fmt::format("  \"too many open files\" x{}", f.fdErrors) : "",
        f.fdGrowth >= 0 ? fmt::format("  descriptors +{} ({:.2f}/router)", f.fdGrowth,
                                      static_cast<double>(f.fdGrowth) / c.count)
                        : "");
    std::string threads;
    for (const auto& [name, secs] : f.threads) {
      if (secs >= 0.0005) threads += fmt::format("  {} {:.3f} s", name, secs);
    }
    if (!threads.empty()) fmt::print("{:<{}}   by thread:{}\n", "", gNameWidth, threads);
    if (f.online != f.routers && !f.firstError.empty()) {
      fmt::print("    first failure: {}\n", f.firstError);
    }
  }
  std::fflush(stdout);
  std::vector<double> walls, cpus;
  o.routers = figures.front().routers;
  o.leastOnline = o.routers;
  for (size_t i = 0; i < figures.size(); ++i) {
    const Figures& f = figures[i];
    if (i > 0) {
      walls.push_back(f.wall);
      cpus.push_back(f.cpu.total());
    }
    o.leastOnline = std::min(o.leastOnline, f.online);
    o.fdErrors += f.fdErrors;
    o.worstRssKiB = std::max(o.worstRssKiB, f.rssGrowthKiB);
    o.fdGrowth = std::max(o.fdGrowth, f.fdGrowth);
  }
  o.wall = median(walls);
  o.cpu = median(cpus);
  fmt::print("{:<{}} median of rounds 2-{}: wall {:7.3f} s  cpu {:7.3f} s\n", c.name, gNameWidth,
             figures.size(), o.wall, o.cpu);
  if (c.floor && a.python) {
    // The floor first: it has no interpreter to start.
    std::vector<std::vector<std::string>> argvs;
    for (const auto& share : shares) {
      argvs.push_back({a.floorClient, "--address", share.address, "--base-port",
                       std::to_string(a.basePort), "--count", std::to_string(share.count)});
    }
    if (auto got = runClient(c.name, "bare client", argvs, a.pythonRuns)) {
      o.floorCpu = got->first;
      o.floorWall = got->second;
    }
  }
  if (c.python && a.python) {
    if (auto got = runClient(
            c.name, "librouteros",
            {{"/usr/bin/python3", a.pythonScript, "--base-port", std::to_string(a.basePort),
              "--count", std::to_string(c.count), "--threads", "64"}},
            a.pythonRuns)) {
      o.pythonCpu = got->first;
    }
  }
  fmt::print("\n");
  std::fflush(stdout);
  sims.clear();
  for (const auto& out : simOuts) std::filesystem::remove(out);
  return o;
}

std::string besideMe(const char* argv0, const std::string& rel) {
  std::error_code ec;
  auto me = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) me = std::filesystem::absolute(argv0);
  return (me.parent_path() / rel).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program sets it up.
  korbo::platform::SetUpAllocator();
  Args a;
  a.sim = besideMe(argv[0], "../tools/routersim/korbo-routersim");
  a.pythonScript = std::filesystem::path(KORBO_BENCH_DIR) / "librouteros_round.py";
  a.floorClient = besideMe(argv[0], "floor_round");
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (opt == "--sim") {
      a.sim = next();
    } else if (opt == "--python-script") {
      a.pythonScript = next();
    } else if (opt == "--base-port") {
      a.basePort = std::stoi(next());
    } else if (opt == "--large") {
      a.large = std::stoi(next());
    } else if (opt == "--delayed") {
      a.delayed = std::stoi(next());
    } else if (opt == "--delay-ms") {
      a.delayMs = std::stoi(next());
    } else if (opt == "--rounds") {
      a.rounds = std::stoi(next());
    } else if (opt == "--low-limit") {
      a.lowLimit = std::stoi(next());
    } else if (opt == "--low-limit-files") {
      a.lowLimitFiles = std::stoi(next());
    } else if (opt == "--bounded") {
      a.bounded = std::stoi(next());
    } else if (opt == "--bounded-files") {
      a.boundedFiles = std::stoi(next());
    } else if (opt == "--per-address") {
      a.perAddress = std::max(1, std::stoi(next()));
    } else if (opt == "--python-runs") {
      a.pythonRuns = std::stoi(next());
    } else if (opt == "--history") {
      a.history = next();
    } else if (opt == "--scrape-hz") {
      a.scrapeHz = std::stod(next());
    } else if (opt == "--scrape-whole") {
      a.scrapeWhole = true;
    } else if (opt == "--no-python") {
      a.python = false;
    } else {
      fmt::print(stderr, "round_bench: unknown option {}\n", opt);
      return 2;
    }
  }
  if (a.basePort + std::max({a.large, a.delayed, a.lowLimit, a.perAddress}) > 65536) {
    fmt::print(stderr, "round_bench: the ports do not fit below 65536\n");
    return 2;
  }
  auto limit = korbo::platform::RaiseOpenFileLimit();
  if (limit.err) {
    fmt::print(stderr, "round_bench: {}\n", limit.err.Text());
  } else {
    fmt::print("open-file limit: {} (hard limit {})\n", limit.value, hardFileLimit());
  }
  fmt::print("simulator: {}\n\n", a.sim);

  const Config cOne{
      .name = fmt::format("1 router, {} ms delay", a.delayMs), .count = 1, .delayMs = a.delayMs};
  const Config cMany{.name = fmt::format("{} routers, {} ms delay", a.delayed, a.delayMs),
                     .count = a.delayed,
                     .delayMs = a.delayMs,
                     .floor = true,
                     .python = true};
  const Config cLarge{.name = fmt::format("{} plain routers", a.large),
                      .count = a.large,
                      .floor = true,
                      .python = true};
  const Config cLow{
      .name = fmt::format("{} routers under an open-file limit of {}", a.lowLimit, a.lowLimitFiles),
      .count = a.lowLimit,
      .floor = true,
      .files = static_cast<uint64_t>(a.lowLimitFiles)};
  const Config cBounded{.name = fmt::format("{} plain routers on {} addresses", a.bounded,
                                            (a.bounded + a.perAddress - 1) / a.perAddress),
                        .count = a.bounded,
                        .floor = true,
                        .files = static_cast<uint64_t>(a.boundedFiles),
                        .perAddress = a.perAddress};
  for (const auto* c : {&cOne, &cMany, &cLarge, &cLow, &cBounded}) {
    gNameWidth = std::max(gNameWidth, c->name.size());
  }
  // A configuration of 0 routers is left out.
  auto run = [&](const Config& c) -> std::optional<Outcome> {
    if (c.count <= 0) return std::nullopt;
    return runConfig(a, c);
  };
  const auto one = run(cOne);
  const auto many = run(cMany);
  const auto large = run(cLarge);
  const auto low = run(cLow);
  const auto bounded = run(cBounded);
  const std::pair<const Config*, const std::optional<Outcome>*> all[] = {
      {&cOne, &one}, {&cMany, &many}, {&cLarge, &large}, {&cLow, &low}, {&cBounded, &bounded}};

  // Korbo beside the bare client, per configuration that ran it.
  fmt::print("\n{:<{}}  {:>9} {:>9} {:>9}  {:>9} {:>9}  {:>11}  {:>10}\n", "Medians", gNameWidth,
             "wall s", "CPU s", "CPU us/ck", "bare wall", "bare CPU", "Korbo/bare", "KiB/router");
  for (const auto& [c, o] : all) {
    if (!*o) continue;
    const Outcome& r = **o;
    const auto n = static_cast<double>(std::max<size_t>(r.routers, 1));
    fmt::print("{:<{}}  {:>9.3f} {:>9.3f} {:>9.1f}  {:>9} {:>9}  {:>11}  {:>10.1f}\n", r.name,
               gNameWidth, r.wall, r.cpu, r.cpu / n * 1e6,
               r.floorWall ? fmt::format("{:.3f}", *r.floorWall) : "-",
               r.floorCpu ? fmt::format("{:.3f}", *r.floorCpu) : "-",
               r.floorCpu && *r.floorCpu > 0 ? fmt::format("{:.2f}", r.cpu / *r.floorCpu) : "-",
               r.kibPerRouter());
  }

  fmt::print("\nTargets\n");
  bool pass = true;
  auto check = [&](bool ok, const std::string& what) {
    fmt::print("  [{}] {}\n", ok ? "ok" : "MISSED", what);
    pass = pass && ok;
  };
  for (const auto& [c, o] : all) {
    if (c->count > 0 && !*o) check(false, fmt::format("{}: did not run (see above)", c->name));
  }
  if (one && many) {
    double ratio = many->wall / one->wall;
    check(ratio <= 1.3, fmt::format("round over {} delayed routers / round over 1: {:.2f} (<= 1.3)",
                                    a.delayed, ratio));
  }
  auto allOnline = [&](const Outcome& o) {
    check(o.leastOnline == o.routers && o.fdErrors == 0,
          fmt::format("{}: online in every round: {}/{}, \"too many open files\": {}", o.name,
                      o.leastOnline, o.routers, o.fdErrors));
  };
  if (large) {
    allOnline(*large);
    const double fdsPerCheck = static_cast<double>(large->fdGrowth) /
                               static_cast<double>(std::max<size_t>(large->routers, 1));
    check(fdsPerCheck <= 2, fmt::format("descriptors per check over {} routers: {:.2f} (<= 2)",
                                        large->routers, fdsPerCheck));
    if (a.large >= 10000) {
      check(large->wall <= 3,
            fmt::format("round over {} plain routers: {:.2f} s (<= 3 s)", a.large, large->wall));
    }
  }
  if (low) allOnline(*low);
  if (bounded) {
    allOnline(*bounded);
    check(bounded->maxInFlight < bounded->routers,
          fmt::format("{}: the round is bounded: at most {} checks at once", bounded->name,
                      bounded->maxInFlight));
    check(bounded->wall <= 5,
          fmt::format("round over {}: {:.2f} s (<= 5 s)", bounded->name, bounded->wall));
    check(bounded->kibPerRouter() <= 8,
          fmt::format("peak memory growth over {}: {:.1f} KiB/router (<= 8)", bounded->name,
                      bounded->kibPerRouter()));
  }
  for (const auto* o : {&many, &large}) {
    if (!*o) continue;
    check((*o)->kibPerRouter() <= 16,
          fmt::format("peak memory growth over {} routers: {:.1f} KiB/router (<= 16)",
                      (*o)->routers, (*o)->kibPerRouter()));
  }
  if (many && many->floorCpu && *many->floorCpu > 0) {
    // For scale, not a target: what is left once the program's own work is
    // gone.
    fmt::print(
        "  [--] CPU time over {} routers, Korbo / bare client: {:.2f} ({:.3f} s / {:.3f} "
        "s)\n",
        many->routers, many->cpu / *many->floorCpu, many->cpu, *many->floorCpu);
  }
  for (const auto* o : {&large, &low, &bounded}) {
    if (!*o || !(*o)->floorCpu || !a.python) continue;
    const double r = *(*o)->floorCpu > 0 ? (*o)->cpu / *(*o)->floorCpu : 0;
    check(r > 0 && r <= 1.5,
          fmt::format("CPU per check Korbo / bare client, {}: {:.2f} ({:.1f} us / {:.1f} us, "
                      "<= 1.5)",
                      (*o)->name, r, (*o)->cpu / static_cast<double>((*o)->routers) * 1e6,
                      *(*o)->floorCpu / static_cast<double>((*o)->routers) * 1e6));
  }
  for (const auto* o : {&many, &large}) {
    if (!*o) continue;
    if ((*o)->floorCpu && (*o)->pythonCpu && *(*o)->pythonCpu > 0) {
      fmt::print("  [--] CPU time over {} routers, bare client / librouteros: {:.3f}\n",
                 (*o)->routers, *(*o)->floorCpu / *(*o)->pythonCpu);
    }
    if ((*o)->pythonCpu && *(*o)->pythonCpu > 0) {
      double r = (*o)->cpu / *(*o)->pythonCpu;
      check(r <= 0.1, fmt::format("CPU time over {} routers, Korbo / librouteros: {:.3f} "
                                  "({:.3f} s / {:.3f} s, <= 0.1)",
                                  (*o)->routers, r, (*o)->cpu, *(*o)->pythonCpu));
    }
  }
  return pass ? 0 : 1;
}
