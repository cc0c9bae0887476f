// The floor of a check round: the least any client must do to check N
// routers at once. One thread and one epoll set; per router a connection,
// the name-and-password login, the three print commands one after another,
// then the two print-only reads (health, package update) together, as a
// check reads them, and a close, with no timeouts, cancellation, coroutines,
// parsing beyond finding each answer's end, or statuses. Its CPU time is mostly the
// kernel's TCP work, which on loopback includes much of the simulator's
// receiving; the round benchmark reports the program's CPU time against it.
//
// Prints one line, as bench/librouteros_round.py does:
// "online=N routers=N wall_s=X cpu_s=Y user_s=U sys_s=S"
//
// Usage: floor_round --base-port P --count N [--address A] [--user U]
//                    [--password P] [--deciding-only]
// --deciding-only leaves out the two print-only reads (the floor before
// checks read health).
// The routers listen on A (an IPv4 address, default 127.0.0.1), ports P to
// P+N-1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One sentence; every word here is shorter than 0x80 bytes, so its length
// is a single byte.
std::string sentence(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    out.push_back(static_cast<char>(w.size()));
    out += w;
  }
  out.push_back('\0');
  return out;
}

// Decodes one word length at `buf[i]`; false when more bytes are needed.
bool wordLength(std::string_view buf, size_t& i, size_t& len) {
  if (i >= buf.size()) return false;
  auto b = [&](size_t k) { return static_cast<unsigned char>(buf[i + k]); };
  size_t extra;
  const unsigned c = b(0);
  if (c < 0x80) {
    extra = 0, len = c;
  } else if (c < 0xC0) {
    extra = 1, len = c & 0x3F;
  } else if (c < 0xE0) {
    extra = 2, len = c & 0x1F;
  } else if (c < 0xF0) {
    extra = 3, len = c & 0x0F;
  } else {
    extra = 4, len = 0;
  }
  if (i + 1 + extra > buf.size()) return false;
  for (size_t k = 1; k <= extra; ++k) len = (len << 8) | b(k);
  i += 1 + extra;
  return true;
}

// Consumes whole sentences from the front of `buf`; true once one that
// begins with "!done" has been consumed. Sets `trapped` when the answer had
// a "!trap".
bool takeAnswer(std::string& buf, bool& trapped) {
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    bool first = true, done = false;
    for (;;) {
      size_t len;
      if (!wordLength(buf, i, len) || i + len > buf.size()) {
        buf.erase(0, start);
        return false;
      }
      if (len == 0) break;
      if (first) {
        const std::string_view word = std::string_view(buf).substr(i, len);
        done = word == "!done";
        trapped = trapped || word == "!trap";
      }
      first = false;
      i += len;
    }
    if (done) {
      buf.erase(0, i);
      return true;
    }
  }
}

struct Check {
  int fd = -1;
  int step = 0;     // requests sent
  int waiting = 0;  // answers still due to the print-only reads
  std::string in;
  bool ended = false;
  bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int basePort = 0, count = 0;
  std::string address = "127.0.0.1", user = "admin", password = "korbo";
  bool decidingOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (opt == "--deciding-only") {
      decidingOnly = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    if (opt == "--base-port") {
      basePort = std::atoi(value);
    } else if (opt == "--count") {
      count = std::atoi(value);
    } else if (opt == "--address") {
      address = value;
    } else if (opt == "--user") {
      user = value;
    } else if (opt == "--password") {
      password = value;
    }
  }
  in_addr ip{};
  if (basePort <= 0 || count <= 0 || ::inet_pton(AF_INET, address.c_str(), &ip) != 1) {
    std::fprintf(stderr,
                 "usage: floor_round --base-port P --count N [--address A] [--user U] "
                 "[--password P] [--deciding-only]\n");
    return 2;
  }
  const std::string requests[] = {
      sentence({"/login", "=name=" + user, "=password=" + password}),
      sentence({"/system/resource/print"}),
      sentence({"/system/identity/print"}),
      sentence({"/system/routerboard/print"}),
      sentence({"/system/health/print", "=.proplist=name,value,type"}) +
          sentence({"/system/package/update/print",
                    "=.proplist=installed-version,latest-version,channel"}),
  };

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Check> checks(static_cast<size_t>(count));
  int left = count;
  auto end = [&](Check& c, bool ok) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.ended = true;
    c.ok = ok;
    --left;
  };
  auto send = [&](Check& c) {
    const std::string& r = requests[c.step++];
    return ::send(c.fd, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
  };
  for (int i = 0; i < count; ++i) {
    Check& c = checks[static_cast<size_t>(i)];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(basePort + i));
    addr.sin_addr = ip;
    (void)::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  }
  std::vector<epoll_event> events(256);
  char chunk[4096];
  while (left > 0) {
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 30000);
    if (n <= 0) break;  // nothing in 30 s: what is left counts as offline
    for (int k = 0; k < n; ++k) {
      Check& c = checks[events[static_cast<size_t>(k)].data.u32];
      const uint32_t ev = events[static_cast<size_t>(k)].events;
      if (c.ended) continue;
      if (c.step == 0) {
        if ((ev & (EPOLLERR | EPOLLHUP)) != 0) {
          end(c, false);
        } else if ((ev & EPOLLOUT) != 0 && !send(c)) {
          end(c, false);
        }
        continue;
      }
      bool closed = false;
      for (;;) {
        const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got > 0) c.in.append(chunk, static_cast<size_t>(got));
        if (got == 0) closed = true;
        if (got < static_cast<ssize_t>(sizeof chunk)) break;
      }
      bool trapped = false;
      while (!c.ended && takeAnswer(c.in, trapped)) {
        if (c.step == 4 && !decidingOnly) {
          // The routerboard answered (a trap is an answer too): the
          // print-only reads follow, both in one write.
          trapped = false;
          c.waiting = 2;
          if (!send(c)) end(c, false);
        } else if (c.step == 4 || (c.step == 5 && --c.waiting == 0)) {
          end(c, true);  // a trapped print-only read fails nothing
        } else if (c.step < 4 && (trapped || !send(c))) {
          end(c, false);
        }
      }
      if (!c.ended && closed) end(c, false);
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double user_s = seconds(after.ru_utime) - seconds(before.ru_utime);
  const double sys_s = seconds(after.ru_stime) - seconds(before.ru_stime);
  int online = 0;
  for (const auto& c : checks) online += c.ok;
  std::printf("online=%d routers=%d wall_s=%.3f cpu_s=%.3f user_s=%.3f sys_s=%.3f\n", online, count,
              wall, user_s + sys_s, user_s, sys_s);
  return 0;
}
