/*
 * Plays a scripted TCP peer on loopback and gives its script blocking byte helpers. The
 * constructor binds and listens before it starts the thread, so once it returns the port is known
 * and clients can connect. The thread then accepts, serves and closes one connection at a time,
 * and each wait for a connection or for input ends after 20 s.
 */
#include "tests/support/stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace korbo::testing {

StandIn::StandIn(std::function<void(int fd)> serve, int accepts) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The port was left 0, so bind let the system pick a free one; getsockname reads back which.
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  ::listen(listen_, 64);
  thread_ = std::thread([this, serve = std::move(serve), accepts] {
    for (int i = 0; i < accepts; ++i) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || (p.revents & POLLIN) == 0) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    }
  });
}

StandIn::~StandIn() {
  ::shutdown(listen_, SHUT_RDWR);
  // Joined before the close, so that the thread cannot poll a descriptor number already freed and
  // perhaps reused.
  thread_.join();
  ::close(listen_);
}

std::string StandIn::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ReadN(int fd, size_t n) {
  std::string out;
  char buf[512];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    // Asks for no more than is still missing, so that later bytes stay in the socket for the next
    // call: for n = 600, at most 512 and then the rest.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w <= 0) return;
    data.remove_prefix(static_cast<size_t>(w));
  }
}

bool SeesEOF(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) <= 0) return false;
  char c;
  return ::read(fd, &c, 1) <= 0;
}

void EchoServe(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) return;
    WriteAll(fd, std::string_view(buf, static_cast<size_t>(r)));
  }
}

}  // namespace korbo::testing
