// The korbo window's event-loop lag as a window manager sees it: finds the
// program's mapped top-level window, sends it a _NET_WM_PING every 20 ms (a
// steady cadence, whether or not earlier pings were answered) and times each
// answer, which Qt sends back to the root window from its event thread. Meanwhile
// it follows the program's log for round starts ("monitor: checking N
// router(s)"), its resident memory and CPU time, and the open TCP sockets on
// the machine (to tell when a round's connections are over). Prints lag
// figures during and between rounds, the worst lag of each round, and the
// resident memory at rest. bench/run-lag-bench and bench/run-soak run it; usage:
//
//   wm_ping --pid PID [--log FILE] [--seconds 120] [--interval-ms 20]
//           [--wait-seconds 120] [--skip-rounds 1] [--csv FILE] [--helper PID]...
//           [--samples FILE] [--sample-seconds 10]
//
// --helper names the benchmark's other processes (simulators, X server), so
// that their CPU time is told apart from other work sharing the machine.
// --samples writes one row per --sample-seconds of pinging: the program's
// resident memory, open descriptors and threads at the end of the window, the
// rounds begun so far, the lag of the pings sent in the window, and the lowest
// and highest readings taken every 100 ms within it (a round's connections
// come and go within seconds; a leak raises the lowest reading too). The
// descriptors are also split into TCP sockets, those of them in CLOSE_WAIT
// (the router hung up and the program has not closed its end), those already
// open at the previous row (a check ends at its deadline, so a connection
// that lives through a whole window has been forgotten) and all others. Each
// row is also printed as it is taken, so a long run shows its progress.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Args {
  long pid = 0;
  std::string log;
  double seconds = 120;
  double intervalMs = 20;
  double waitSeconds = 120;
  int skipRounds = 1;
  std::string csv;
  std::vector<long> helpers;  // the benchmark's own other processes (simulators, X server)
  std::string samplesCsv;
  double sampleSeconds = 10;
};

struct Ping {
  double sent;
  double answered = -1;  // < 0: not answered (yet)
};

// One sample per ping slot: what the program and the machine were doing.
struct Sample {
  double t;
  long cpuTicks;   // the program's user + system time, all threads
  long rssKiB;     // -1 when not read at this sample
  long tcpInUse;   // TCP sockets in use on the machine (this network namespace)
};

// The program's footprint over one --sample-seconds window: the readings at
// its end and the extremes of the readings taken within it.
struct Footprint {
  double t = 0;  // end of the window
  long rounds = 0;
  long rssKiB = -1, fds = -1, threads = -1;
  long rssMin = -1, rssMax = -1, fdsMin = -1, fdsMax = -1, threadsMin = -1, threadsMax = -1;
  long tcp = -1, closeWait = -1, stale = -1, otherFds = -1;  // the descriptors at the end, by kind
};

bool badWindow = false;
volatile sig_atomic_t interrupted = 0;

int onXError(Display*, XErrorEvent* e) {
  // The window went away (the program ended): the run stops, it does not crash.
  if (e->error_code == BadWindow) badWindow = true;
  return 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// User + system clock ticks of the whole process; -1 when it is gone.
long cpuTicks(long pid) {
  std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto paren = s.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream in(s.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the name start at the state (field 3); utime is field 14.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

long statusKiB(long pid, const char* key) {
  std::string s = readFile("/proc/" + std::to_string(pid) + "/status");
  auto at = s.find(key);
  if (at == std::string::npos) return -1;
  return std::atol(s.c_str() + at + std::strlen(key));
}

// Busy and total jiffies of the whole machine, from the "cpu" line.
std::pair<long long, long long> machineJiffies() {
  std::istringstream in(readFile("/proc/stat"));
  std::string cpu;
  long long v, total = 0, idle = 0;
  in >> cpu;
  for (int i = 0; i < 8 && in >> v; ++i) {
    total += v;
    if (i == 3 || i == 4) idle += v;  // idle and iowait
  }
  return {total - idle, total};
}

// Open descriptors of the process; -1 when it is gone.
long openFds(long pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  long n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// The inode numbers in the `field`th column (from 1) of a /proc/net table.
std::vector<unsigned long> tableInodes(const std::string& path, int field) {
  std::vector<unsigned long> out;
  std::istringstream in(readFile(path));
  std::string line, word;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    for (int i = 1; i <= field && f >> word; ++i)
      if (i == field) out.push_back(std::strtoul(word.c_str(), nullptr, 10));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The process's descriptors by kind: TCP sockets, those of them in
// CLOSE_WAIT, those of them already in `tcpBefore` (which is then replaced by
// the TCP sockets of now), and everything else (files, pipes, Unix and
// netlink sockets, event fds). A socket that is in no table is counted as
// TCP: one created but not yet connecting, or closed while the tables were
// read, is a check's.
void fdKinds(long pid, long& tcp, long& closeWait, long& stale, long& other,
             std::vector<unsigned long>& tcpBefore) {
  tcp = closeWait = stale = other = -1;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return;
  std::vector<unsigned long> sockets;
  long all = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[256];
    const std::string link = fdDir + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // closed meanwhile
    target[n] = '\0';
    ++all;
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) sockets.push_back(inode);
  }
  closedir(dir);
  std::sort(sockets.begin(), sockets.end());
  const std::string net = "/proc/" + std::to_string(pid) + "/net/";
  std::vector<unsigned long> local;  // Unix and netlink sockets
  for (const auto& [table, field] : {std::pair{"unix", 7}, std::pair{"netlink", 10}}) {
    const auto inodes = tableInodes(net + table, field);
    for (unsigned long s : sockets)
      if (std::binary_search(inodes.begin(), inodes.end(), s)) local.push_back(s);
  }
  std::sort(local.begin(), local.end());
  std::vector<unsigned long> tcpNow;
  std::set_difference(sockets.begin(), sockets.end(), local.begin(), local.end(),
                      std::back_inserter(tcpNow));
  stale = 0;
  for (unsigned long s : tcpNow) stale += std::binary_search(tcpBefore.begin(), tcpBefore.end(), s);
  closeWait = 0;
  // The process's own view of its network namespace; state 08 is CLOSE_WAIT.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + table));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, localAddr, remoteAddr, state, queues, timer, retr, uid, timeout;
      unsigned long inode = 0;
      if (!(f >> sl >> localAddr >> remoteAddr >> state >> queues >> timer >> retr >> uid >>
            timeout >> inode))
        continue;
      if (inode == 0 || !std::binary_search(sockets.begin(), sockets.end(), inode)) continue;
      if (state == "08") ++closeWait;
    }
  }
  tcp = static_cast<long>(tcpNow.size());
  other = all - tcp;
  tcpBefore = std::move(tcpNow);
}

void widen(long v, long& lo, long& hi) {
  if (v < 0) return;
  if (lo < 0 || v < lo) lo = v;
  if (hi < 0 || v > hi) hi = v;
}

long tcpInUse() {
  std::string s = readFile("/proc/net/sockstat");
  auto at = s.find("TCP: inuse ");
  return at == std::string::npos ? -1 : std::atol(s.c_str() + at + 11);
}

// Follows a growing log file; hands back the whole lines added since last time.
// Fd() becomes readable when the file grows, so that a line is timed when it
// is written rather than at the next ping.
class LogTail {
 public:
  explicit LogTail(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ >= 0 && inotify_add_watch(notify_, path_.c_str(), IN_MODIFY) < 0) {
      close(notify_);
      notify_ = -1;
    }
  }
  int Fd() const { return notify_; }
  void Drain() {
    char buf[4096];
    while (notify_ >= 0 && read(notify_, buf, sizeof buf) > 0) {
    }
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    if (path_.empty()) return out;
    if (!f_) f_ = std::fopen(path_.c_str(), "r");
    if (!f_) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) partial_.append(buf, n);
    std::clearerr(f_);  // keep reading as the file grows
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
      out.emplace_back(partial_, start, nl - start);
      start = nl + 1;
    }
    partial_.erase(0, start);
    return out;
  }

 private:
  std::string path_;
  int notify_ = -1;
  FILE* f_ = nullptr;
  std::string partial_;
};

bool startsWith(const char* s, const char* prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The window's title, _NET_WM_NAME (UTF-8) first, then WM_NAME.
std::string titleOf(Display* d, Window w, Atom netWmName, Atom utf8) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netWmName, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  return title;
}

long pidOf(Display* d, Window w, Atom netWmPid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data != nullptr && n == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// A mapped top-level window named "Korbo…" by title or class, and of `pid`
// when the window says whose it is. Without a window manager the top-level
// windows are the root's children; with one, they may sit one level down in
// a frame, so frames' children are looked at too.
std::optional<Window> findKorbo(Display* d, long pid, std::string& title) {
  const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  auto matches = [&](Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    title = titleOf(d, w, netWmName, utf8);
    bool named = startsWith(title.c_str(), "Korbo");
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
      named = named || startsWith(hint.res_class, "Korbo") || startsWith(hint.res_name, "Korbo");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    const long owner = pidOf(d, w, netWmPid);
    return named && (pid == 0 || owner == 0 || owner == pid);
  };
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    if (matches(kids[i])) {
      found = kids[i];
      break;
    }
    Window r, p, *inner = nullptr;
    unsigned m = 0;
    if (XQueryTree(d, kids[i], &r, &p, &inner, &m)) {
      for (unsigned j = 0; j < m && !found; ++j)
        if (matches(inner[j])) found = inner[j];
    }
    if (inner) XFree(inner);
  }
  if (kids) XFree(kids);
  return found;
}

bool listsPing(Display* d, Window w, Atom ping) {
  Atom* protocols = nullptr;
  int n = 0;
  bool yes = false;
  if (XGetWMProtocols(d, w, &protocols, &n)) {
    for (int i = 0; i < n; ++i) yes = yes || protocols[i] == ping;
    XFree(protocols);
  }
  return yes;
}

// Nearest-rank percentile of sorted values.
double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return NAN;
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return pct(v, 0.5);
}

void printLags(const char* label, std::vector<double> lags) {
  std::sort(lags.begin(), lags.end());
  if (lags.empty()) {
    std::printf("%-26s no pings\n", label);
    return;
  }
  std::printf("%-26s p50 %7.1f  p99 %7.1f  max %7.1f ms  (%zu pings)\n", label, pct(lags, 0.5),
              pct(lags, 0.99), lags.back(), lags.size());
}

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (opt == "--pid") a.pid = std::atol(v);
    else if (opt == "--log") a.log = v;
    else if (opt == "--seconds") a.seconds = std::atof(v);
    else if (opt == "--interval-ms") a.intervalMs = std::atof(v);
    else if (opt == "--wait-seconds") a.waitSeconds = std::atof(v);
    else if (opt == "--skip-rounds") a.skipRounds = std::atoi(v);
    else if (opt == "--csv") a.csv = v;
    else if (opt == "--helper") a.helpers.push_back(std::atol(v));
    else if (opt == "--samples") a.samplesCsv = v;
    else if (opt == "--sample-seconds") a.sampleSeconds = std::atof(v);
    else return false;
  }
  return a.pid > 0 && a.intervalMs > 0 && a.sampleSeconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, a)) {
    std::fprintf(stderr,
                 "usage: wm_ping --pid PID [--log FILE] [--seconds S] [--interval-ms MS]\n"
                 "               [--wait-seconds S] [--skip-rounds N] [--csv FILE]\n"
                 "               [--helper PID]... [--samples FILE] [--sample-seconds S]\n");
    return 2;
  }
  signal(SIGINT, [](int) { interrupted = 1; });
  signal(SIGTERM, [](int) { interrupted = 1; });

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "wm_ping: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  XSetErrorHandler(onXError);
  const Window root = DefaultRootWindow(d);
  const Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom netWmPing = XInternAtom(d, "_NET_WM_PING", False);
  // Qt answers a ping by sending it to the root window for clients selecting
  // StructureNotify or SubstructureRedirect there (other toolkits use
  // SubstructureNotify). The notify masks, which any number of clients may
  // select, receive it without being the window manager.
  XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);

  LogTail log(a.log);
  std::vector<double> roundStarts;  // when each "checking" line was written
  auto followLog = [&](double t) {
    for (const auto& line : log.Lines())
      if (line.rfind("monitor: checking ", 0) == 0) roundStarts.push_back(t);
  };

  // The window: mapped, named, and saying it answers pings.
  const double waitFrom = nowMs();
  std::string title;
  std::optional<Window> win;
  while (!(win = findKorbo(d, a.pid, title))) {
    followLog(nowMs());
    if (interrupted || cpuTicks(a.pid) < 0 || nowMs() - waitFrom > a.waitSeconds * 1e3) {
      std::fprintf(stderr, "wm_ping: no mapped Korbo window of process %ld\n", a.pid);
      return 1;
    }
    struct timespec pause = {0, 50'000'000};
    nanosleep(&pause, nullptr);
  }
  const double mappedAfter = nowMs() - waitFrom;
  if (!listsPing(d, *win, netWmPing)) {
    std::fprintf(stderr, "wm_ping: window 0x%lx does not list _NET_WM_PING in WM_PROTOCOLS\n",
                 *win);
    return 1;
  }
  std::printf("window: 0x%lx \"%s\" of process %ld, found %.1f s after waiting began\n", *win,
              title.c_str(), a.pid, mappedAfter / 1e3);
  std::fflush(stdout);

  std::vector<Ping> pings;
  std::vector<Sample> samples;
  pings.reserve(static_cast<size_t>(a.seconds * 1e3 / a.intervalMs) + 16);
  const double t0 = nowMs();
  const auto machine0 = machineJiffies();
  const long cpu0 = cpuTicks(a.pid);
  // The benchmark's own CPU time: this tool and its helpers.
  auto ownTicks = [&] {
    long sum = std::max(0L, cpuTicks(getpid()));
    for (long h : a.helpers) sum += std::max(0L, cpuTicks(h));
    return sum;
  };
  const long own0 = ownTicks();
  const double sendUntil = t0 + a.seconds * 1e3;
  const double graceUntil = sendUntil + 10e3;  // time for late answers
  double next = t0;
  long outstanding = 0;
  bool gone = false;
  int tick = 0;
  std::vector<Footprint> footprints;
  Footprint window;  // the one being gathered
  std::vector<unsigned long> tcpBefore;  // the program's TCP sockets at the last row
  double nextFootprint = t0 + a.sampleSeconds * 1e3;
  for (;;) {
    double now = nowMs();
    const bool sending = now < sendUntil && !interrupted && !gone;
    if (!sending && (outstanding == 0 || now >= graceUntil || gone || interrupted)) break;
    if (sending && now >= next) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = *win;
      ev.xclient.message_type = wmProtocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(netWmPing);
      ev.xclient.data.l[1] = static_cast<long>(pings.size() + 1);  // in place of a timestamp
      ev.xclient.data.l[2] = static_cast<long>(*win);
      // No event mask: delivered to the window's owner, as a window manager does.
      XSendEvent(d, *win, False, NoEventMask, &ev);
      XFlush(d);
      pings.push_back({now});
      ++outstanding;
      // The next slot keeps the cadence; slots this tool itself missed are
      // skipped rather than sent in a burst.
      next += a.intervalMs;
      if (next <= now) next = now + a.intervalMs - std::fmod(now - next, a.intervalMs);
      followLog(now);
      const long cpu = cpuTicks(a.pid);
      if (cpu < 0) gone = true;
      const bool fifth = tick++ % 5 == 0;
      const long rss = fifth ? statusKiB(a.pid, "VmRSS:") : -1;
      samples.push_back({now, cpu, rss, tcpInUse()});
      // A row is due from the ping slot before its time, so that the last
      // one, at the end of pinging, is taken too.
      const bool rowDue = now >= nextFootprint - a.intervalMs;
      if (!a.samplesCsv.empty() && (fifth || rowDue)) {
        const long fds = openFds(a.pid), threads = statusKiB(a.pid, "Threads:");
        const long rssNow = rss >= 0 ? rss : statusKiB(a.pid, "VmRSS:");
        widen(rssNow, window.rssMin, window.rssMax);
        widen(fds, window.fdsMin, window.fdsMax);
        widen(threads, window.threadsMin, window.threadsMax);
        if (rowDue && !gone) {
          window.t = now;
          window.rounds = static_cast<long>(roundStarts.size());
          window.rssKiB = rssNow;
          window.fds = fds;
          window.threads = threads;
          fdKinds(a.pid, window.tcp, window.closeWait, window.stale, window.otherFds, tcpBefore);
          footprints.push_back(window);
          std::printf(
              "t %6.1f s  rss %7.1f MiB  fds %5ld (tcp %ld, close-wait %ld, stale %ld, other "
              "%ld)  threads %3ld  rounds %4ld\n",
              (now - t0) / 1e3, static_cast<double>(rssNow) / 1024, fds, window.tcp,
              window.closeWait, window.stale, window.otherFds, threads, window.rounds);
          std::fflush(stdout);
          window = Footprint{};
          nextFootprint += a.sampleSeconds * 1e3;
        }
      }
    }
    if (badWindow) gone = true;

    // Wait for an answer or the next slot, whichever comes first.
    if (XEventsQueued(d, QueuedAfterReading) == 0) {
      double until = sending ? next : std::min(graceUntil, now + a.intervalMs);
      double wait = std::max(0.0, until - nowMs());
      timespec ts{static_cast<time_t>(wait / 1e3),
                  static_cast<long>(std::fmod(wait, 1e3) * 1e6)};
      pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {log.Fd(), POLLIN, 0}};
      if (ppoll(p, log.Fd() >= 0 ? 2 : 1, &ts, nullptr) < 0 && errno != EINTR) break;
      if (log.Fd() >= 0 && (p[1].revents & POLLIN)) {
        log.Drain();
        followLog(nowMs());
      }
    }
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      const double t = nowMs();
      if (ev.type != ClientMessage || ev.xclient.message_type != wmProtocols ||
          static_cast<Atom>(ev.xclient.data.l[0]) != netWmPing)
        continue;
      const auto seq = static_cast<uint32_t>(ev.xclient.data.l[1]);
      if (seq == 0 || seq > pings.size() || pings[seq - 1].answered >= 0) continue;
      pings[seq - 1].answered = t;
      --outstanding;
    }
  }
  const double end = nowMs();
  const long hwm = statusKiB(a.pid, "VmHWM:");
  const auto machine1 = machineJiffies();
  const long own1 = ownTicks();
  long cpu1 = -1;
  for (const auto& s : samples) cpu1 = std::max(cpu1, s.cpuTicks);
  XCloseDisplay(d);
  if (gone) std::fprintf(stderr, "wm_ping: the program or its window went away during the run\n");

  // A ping never answered counts with the time it has waited so far: its lag
  // is at least that.
  auto lagOf = [&](const Ping& p) { return (p.answered >= 0 ? p.answered : end) - p.sent; };
  const long unanswered = outstanding;

  // Rounds seen while pinging. Round i runs from its start line until its
  // connections are closed (TCP sockets back to the resting count) and the
  // program has been nearly idle (< 10% of a core) for 100 ms; the rest of
  // the gap up to the next start is "between rounds".
  long restTcp = -1;
  for (const auto& s : samples)
    if (s.tcpInUse >= 0 && (restTcp < 0 || s.tcpInUse < restTcp)) restTcp = s.tcpInUse;
  const long tcpMargin = 32;  // other programs come and go; a round opens 2 per router
  const long hz = sysconf(_SC_CLK_TCK);
  const std::vector<double>& starts = roundStarts;  // round 0 is the program's first
  std::vector<double> activeEnd(starts.size(), end);
  for (size_t i = 0; i < starts.size(); ++i) {
    const double limit = i + 1 < starts.size() ? starts[i + 1] : end;
    activeEnd[i] = limit;
    size_t back = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
      const Sample& s = samples[k];
      while (samples[back].t < s.t - 100) ++back;
      if (s.t < starts[i] + 100) continue;
      if (s.t >= limit) break;
      const bool socketsClosed = restTcp < 0 || s.tcpInUse <= restTcp + tcpMargin;
      const double cpuMs = static_cast<double>(s.cpuTicks - samples[back].cpuTicks) * 1e3 /
                           static_cast<double>(hz);
      const bool idle = s.t - samples[back].t >= 90 && cpuMs <= 0.1 * (s.t - samples[back].t);
      if (socketsClosed && idle) {
        activeEnd[i] = s.t;
        break;
      }
    }
  }
  auto roundOf = [&](double t) -> long {  // the round whose cycle holds t; -1 before the first
    long r = -1;
    for (size_t i = 0; i < starts.size() && starts[i] <= t; ++i) r = static_cast<long>(i);
    return r;
  };
  // A ping belongs to the round in whose cycle it was answered: one sent just
  // before a round starts waits out that round's freeze. It counts as during
  // the round when it was outstanding at some time while the round was active.
  auto roundOfPing = [&](const Ping& p) { return roundOf(p.sent + lagOf(p)); };
  auto inRound = [&](const Ping& p, long r) { return r >= 0 && p.sent < activeEnd[r]; };

  std::vector<double> during, between, all;
  std::vector<double> worst(starts.size(), 0);
  for (const Ping& p : pings) {
    const double lag = lagOf(p);
    all.push_back(lag);
    const long r = roundOfPing(p);
    if (r >= 0) worst[r] = std::max(worst[r], lag);
    if (inRound(p, r)) {
      during.push_back(lag);
    } else {
      between.push_back(lag);
    }
  }
  // A round is measured when its whole cycle was pinged: begun after pinging
  // began, followed by another start, and not among the first skipped ones.
  std::vector<double> worstMeasured, activeMeasured, restRss;
  for (size_t i = 0; i < starts.size(); ++i) {
    const bool whole = starts[i] >= t0 && i + 1 < starts.size();
    if (!whole || static_cast<int>(i) < a.skipRounds) continue;
    worstMeasured.push_back(worst[i]);
    activeMeasured.push_back(activeEnd[i] - starts[i]);
  }
  // Memory at rest: the last reading before each later round begins.
  for (size_t i = static_cast<size_t>(std::max(a.skipRounds, 1)); i < starts.size(); ++i) {
    long last = -1;
    for (const auto& s : samples) {
      if (s.t >= starts[i]) break;
      if (s.rssKiB >= 0 && s.t > activeEnd[i - 1]) last = s.rssKiB;
    }
    if (last >= 0) restRss.push_back(static_cast<double>(last));
  }

  std::printf("pings: %zu sent every %.0f ms over %.1f s; %ld unanswered at the end\n",
              pings.size(), a.intervalMs, (std::min(end, sendUntil) - t0) / 1e3, unanswered);
  std::printf("rounds: %zu seen; %zu measured (wholly pinged, after the first %d)\n",
              starts.size(), worstMeasured.size(), a.skipRounds);
  if (!activeMeasured.empty()) {
    std::printf("round activity (sockets open or program busy): median %.2f s, max %.2f s\n",
                median(activeMeasured) / 1e3,
                *std::max_element(activeMeasured.begin(), activeMeasured.end()) / 1e3);
  }
  printLags("lag during rounds:", during);
  printLags("lag between rounds:", between);
  printLags("lag overall:", all);
  if (!worstMeasured.empty()) {
    auto sorted = worstMeasured;
    std::sort(sorted.begin(), sorted.end());
    std::printf("worst lag per round:       median %.1f ms, min %.1f, max %.1f  [", median(sorted),
                sorted.front(), sorted.back());
    for (size_t i = 0; i < worstMeasured.size(); ++i)
      std::printf("%s%.0f", i ? " " : "", worstMeasured[i]);
    std::printf("]\n");
  }
  if (!starts.empty() && a.skipRounds > 0)
    std::printf("first round's worst lag:   %.1f ms (left out above)\n", worst[0]);
  if (!restRss.empty()) {
    std::printf("RSS at rest (before each round after the first %d): median %.1f MiB, max %.1f\n",
                std::max(a.skipRounds, 1), median(restRss) / 1024,
                *std::max_element(restRss.begin(), restRss.end()) / 1024);
  }
  if (hwm >= 0) std::printf("RSS peak (VmHWM): %.1f MiB\n", static_cast<double>(hwm) / 1024);
  // Everything on the machine shares its cores with the program: a run with
  // other work going on (a build) reads worse, and this tells it apart.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const double machineBusy = static_cast<double>(machine1.first - machine0.first);
  const double machineTotal = static_cast<double>(machine1.second - machine0.second);
  if (machineTotal > 0 && cpu0 >= 0 && cpu1 >= cpu0) {
    const double core = machineTotal / static_cast<double>(cores);
    const double program = static_cast<double>(cpu1 - cpu0);
    const double own = static_cast<double>(own1 - own0);
    const double other = std::max(0.0, machineBusy - program - own);
    std::printf("CPU while pinging (%% of one core): the program %.0f, simulators + X server + "
                "this tool %.0f, other work %.0f (of %ld cores)\n",
                100 * program / core, 100 * own / core, 100 * other / core, cores);
    if (other > 0.1 * core)
      std::printf("warning: other work shared the cores; the lag figures read worse than on a quiet machine\n");
  }

  if (!a.csv.empty()) {
    FILE* f = std::fopen(a.csv.c_str(), "w");
    if (f) {
      std::fprintf(f, "sent_ms,lag_ms,answered,round,in_round\n");
      for (const Ping& p : pings) {
        const long r = roundOfPing(p);
        std::fprintf(f, "%.3f,%.3f,%d,%ld,%d\n", p.sent - t0, lagOf(p), p.answered >= 0 ? 1 : 0,
                     r, inRound(p, r) ? 1 : 0);
      }
      for (size_t i = 0; i < starts.size(); ++i)
        std::fprintf(f, "# round %zu start_ms %.3f active_end_ms %.3f worst_ms %.3f\n", i,
                     starts[i] - t0, activeEnd[i] - t0, worst[i]);
      std::fclose(f);
    }
  }
  if (!a.samplesCsv.empty()) {
    FILE* f = std::fopen(a.samplesCsv.c_str(), "w");
    if (f) {
      std::fprintf(f,
                   "time_s,rss_kib,fds,threads,rounds,lag_p50_ms,lag_p99_ms,lag_max_ms,pings,"
                   "rss_min_kib,rss_max_kib,fds_min,fds_max,threads_min,threads_max,tcp,"
                   "tcp_close_wait,tcp_stale,other_fds\n");
      size_t next = 0;  // pings are in the order they were sent
      double from = t0;
      for (const Footprint& w : footprints) {
        std::vector<double> lags;
        for (; next < pings.size() && pings[next].sent < w.t; ++next)
          if (pings[next].sent >= from) lags.push_back(lagOf(pings[next]));
        std::sort(lags.begin(), lags.end());
        std::fprintf(f,
                     "%.1f,%ld,%ld,%ld,%ld,%.1f,%.1f,%.1f,%zu,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld\n",
                     (w.t - t0) / 1e3, w.rssKiB, w.fds, w.threads, w.rounds, pct(lags, 0.5),
                     pct(lags, 0.99), lags.empty() ? NAN : lags.back(), lags.size(), w.rssMin,
                     w.rssMax, w.fdsMin, w.fdsMax, w.threadsMin, w.threadsMax, w.tcp,
                     w.closeWait, w.stale, w.otherFds);
        from = w.t;
      }
      std::fclose(f);
    } else {
      std::fprintf(stderr, "wm_ping: cannot write %s\n", a.samplesCsv.c_str());
    }
  }
  return gone || pings.empty() ? 1 : 0;
}
