#pragma once

// A small blocking TCP (optionally TLS) server on 127.0.0.1 for protocol
// tests: every accepted connection runs the handler on its own thread.
// Header-only so that only the test binaries that use it need OpenSSL.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace korbo::testing {

/// One accepted connection: blocking reads and writes, plain or TLS.
class ServerStream {
 public:
  ServerStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  /// Up to len bytes; 0 at the end of the stream or on any error.
  size_t ReadSome(char* buf, size_t len) {
    if (ssl_ != nullptr) {
      size_t got = 0;
      return SSL_read_ex(ssl_, buf, len, &got) == 1 ? got : 0;
    }
    ssize_t n;
    do n = ::read(fd_, buf, len);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  /// Exactly n bytes, or false.
  bool ReadExact(std::string& out, size_t n) {
    out.resize(n);
    for (size_t have = 0; have < n;) {
      size_t got = ReadSome(out.data() + have, n - have);
      if (got == 0) return false;
      have += got;
    }
    return true;
  }
  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        size_t sent = 0;
        if (SSL_write_ex(ssl_, data.data(), data.size(), &sent) != 1) return false;
        data.remove_prefix(sent);
        continue;
      }
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  /// Half-closes the sending side (plain only), so the peer reads EOF.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

/// How the server speaks TLS.
struct ServerTls {
  enum Mode { kNone, kCertificate, kAnonymousDH } mode = kNone;
  std::string certFile;  // PEM, kCertificate only
  std::string keyFile;
};

/// Listens on a free loopback port from construction until destruction; the
/// destructor wakes every handler (by shutting its socket down) and joins them.
class LoopbackServer {
 public:
  using Handler = std::function<void(ServerStream&)>;

  explicit LoopbackServer(Handler handler, ServerTls tls = {})
      : handler_(std::move(handler)), tls_(std::move(tls)) {
    // OpenSSL writes to the descriptor with write(): a peer that has gone
    // must give EPIPE, not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls_.mode != ServerTls::kNone) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (tls_.mode == ServerTls::kCertificate) {
        SSL_CTX_use_certificate_chain_file(ctx_, tls_.certFile.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, tls_.keyFile.c_str(), SSL_FILETYPE_PEM);
      } else {
        // Like RouterOS api-ssl without a certificate: anonymous DH only.
        SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx_, "ADH:@SECLEVEL=0");
        SSL_CTX_set_dh_auto(ctx_, 1);
      }
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    {
      base::MutexLock lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listenFd_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_; }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      base::MutexLock lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++accepted_;
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = nullptr;
    bool ok = true;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      ok = SSL_accept(ssl) == 1;
      ERR_clear_error();
    }
    if (ok) {
      ServerStream stream(fd, ssl);
      handler_(stream);
    }
    if (ssl != nullptr) {
      if (ok) SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
    // The descriptor stays open (its number reserved) until the destructor.
    ::shutdown(fd, SHUT_RDWR);
  }

  Handler handler_;
  ServerTls tls_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  base::Mutex mu_;
  std::vector<int> fds_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
  std::thread acceptor_;
};

/// Certificates made with the openssl command in `dir`: a CA, a server
/// certificate it signed for localhost and 127.0.0.1, and a self-signed one.
struct TestCerts {
  std::string caFile, certFile, keyFile, selfCertFile, selfKeyFile;

  /// Makes them; returns false when the openssl command fails.
  bool Make(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    caFile = d + "/ca.pem";
    certFile = d + "/server.pem";
    keyFile = d + "/server.key";
    selfCertFile = d + "/self.pem";
    selfKeyFile = d + "/self.key";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string cmd =
        "cd '" + d + "' && " +
        "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Korbo Test CA' &&" +
        "openssl req " + ec + " -keyout server.key -out server.csr -subj '/CN=localhost' && " +
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile san.ext && " +
        "openssl req -x509 " + ec + " -keyout self.key -out self.pem -days 2 -subj '/CN=localhost' "
        "-addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'";
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
};

}  // namespace korbo::testing
