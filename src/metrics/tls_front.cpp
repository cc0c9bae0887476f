/*
 * Ends TLS on the given address and relays the plain bytes to a loopback port. Start loads the
 * certificate, binds the listener and only then launches one thread, so failures in those steps
 * come back as its error. On that thread acceptLoop spawns a session coroutine for each connection
 * it takes. A session shakes hands, connects to the inner port and runs two pumps, one for each
 * direction, until both have ended. The destructor stops the io_context and joins the thread
 * before the shared Impl is freed.
 */
#include "metrics/tls_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/thread_name.h"

namespace korbo::metrics {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// A client must finish its handshake in this time; civetweb bounds the rest.
constexpr std::chrono::seconds kHandshakeLimit{10};
// Connections relayed at once; more are closed at once. Far above what a
// few Prometheus servers need, far below the process's descriptors.
constexpr int kMaxConnections = 64;

// The first OpenSSL error of the queue (the cause; later ones only say
// which call failed), or `fallback`; the queue is emptied.
std::pair<unsigned long, std::string> sslError(const char* fallback) {
  // Zero means the queue was empty. `fallback` covers that case and a code for which OpenSSL has
  // no reason text.
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  const char* r = first != 0 ? ERR_reason_error_string(first) : nullptr;
  return {first, r != nullptr ? r : fallback};
}

// Opens the file only to learn errno, so that a missing or forbidden file is reported in the
// system's words and not as an OpenSSL error.
base::Error readable(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Errorf("{}", std::strerror(errno));
  std::fclose(f);
  return {};
}

// Moves bytes from `from` to `to` until either side ends, then ends the
// other's sending too.
template <class From, class To, class OnEnd>
asio::awaitable<void> pump(From& from, To& to, OnEnd onEnd) {
  // Lives in the coroutine frame across the awaits. Each block is written in full before the next
  // read, so a slow receiver holds its sender back and no more than 16 KiB waits here.
  std::array<char, 16384> buf;
  for (;;) {
    asio::error_code ec;
    const size_t n = co_await from.async_read_some(asio::buffer(buf),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(to, asio::buffer(buf.data(), n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // Runs after a normal end and after an error alike; without it the opposite pump could wait for
  // bytes that never come.
  onEnd();
}

}  // namespace

base::Error LoadCertificate(void* sslCtx, const WebConfig& web) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  if (auto err = readable(web.CertFile)) {
    return base::Errorf("metrics: TLS certificate {}: {}", web.CertFile, err);
  }
  if (auto err = readable(web.KeyFile))
    return base::Errorf("metrics: TLS key {}: {}", web.KeyFile, err);
  // sslError reports the oldest entry, so an error left on this thread's queue by earlier calls
  // would be taken for this certificate's.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, web.CertFile.c_str()) != 1) {
    return base::Errorf("metrics: TLS certificate {}: {}", web.CertFile,
                        sslError("not a PEM certificate").second);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, web.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    const auto [code, reason] = sslError("not a PEM private key");
    // With the certificate already in the context, OpenSSL compares the key with it while loading.
    // The certificate must therefore go in first for this message to appear.
    if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH) {
      return base::Errorf("metrics: TLS key {} does not belong to the certificate {}", web.KeyFile,
                          web.CertFile);
    }
    return base::Errorf("metrics: TLS key {}: {}", web.KeyFile, reason);
  }
  // A key of another type than the certificate's, say EC beside RSA, goes into a slot of its own
  // and loads without complaint; this check catches it.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return base::Errorf("metrics: TLS key {} does not belong to the certificate {}", web.KeyFile,
                        web.CertFile);
  }
  return {};
}

struct TLSFront::Impl {
  // Declared before the acceptor, which is built from it. The hint of 1 matches the single thread
  // that runs it.
  asio::io_context io{1};
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  tcp::endpoint inner;
  std::atomic<int> open{0};
  std::thread thread;

  asio::awaitable<void> session(tcp::socket client) {
    // Sits in the coroutine frame, so each way out of the session gives back the place that
    // acceptLoop took.
    struct counted {
      std::atomic<int>& n;
      ~counted() { --n; }
    } count{open};
    asio::ssl::stream<tcp::socket> tls(std::move(client), ssl);
    // `late` keeps the timer's result apart: cancelled by a finished handshake, the timer would
    // otherwise write operation_aborted over the success in `ec`.
    asio::error_code ec, late;
    asio::steady_timer limit(io, kHandshakeLimit);
    // The handshake against the clock: whichever ends first cancels the other.
    auto shake = co_await (tls.async_handshake(asio::ssl::stream_base::server,
                                               asio::redirect_error(asio::use_awaitable, ec)) ||
                           limit.async_wait(asio::redirect_error(asio::use_awaitable, late)));
    if (shake.index() != 0 || ec) co_return;  // out of time, or no TLS client
    tcp::socket plain(io);
    co_await plain.async_connect(inner, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Closes only the sending half: the inner server sees the end of the request and can still
    // send the rest of its answer.
    auto endPlain = [&plain] {
      asio::error_code ignored;
      plain.shutdown(tcp::socket::shutdown_send, ignored);
    };
    // Closes both halves, because the other pump may be waiting in a read on a client that keeps
    // its connection open, and the session ends only when both pumps have.
    auto endClient = [&tls] {
      asio::error_code ignored;
      tls.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    };
    co_await (pump(tls, plain, endPlain) && pump(plain, tls, endClient));
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      asio::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;                              // a connection that went before it was taken
      if (open.load() >= kMaxConnections) continue;  // closed as `s` goes
      // Raised before the spawn and not inside the session, so the limit also counts sessions that
      // have not yet begun to run.
      ++open;
      asio::co_spawn(io, session(std::move(s)), asio::detached);
    }
  }
};

TLSFront::TLSFront() : impl_(std::make_unique<Impl>()) {}

// The thread uses Impl by reference, so it must be joined before `impl_` goes. It is not joinable
// when Start returned an error before launching it.
TLSFront::~TLSFront() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t TLSFront::Port() const { return impl_->acceptor.local_endpoint().port(); }

base::Result<std::unique_ptr<TLSFront>> TLSFront::Start(const std::string& host, uint16_t port,
                                                        const WebConfig& web, uint16_t innerPort) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<TLSFront> front(new TLSFront());
  Impl& impl = *front->impl_;
  impl.inner = tcp::endpoint(asio::ip::address_v4::loopback(), innerPort);
  SSL_CTX* ctx = impl.ssl.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (auto err = LoadCertificate(ctx, web)) return err;

  asio::error_code ec;
  const auto addr = asio::ip::make_address(host, ec);
  // Built before `ec` is looked at because both error messages need it. Host "::1" with port 8443
  // gives "[::1]:8443"; a host that does not parse is shown as given.
  const std::string shown = (addr.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (ec) return base::Errorf("metrics: cannot listen on {}: {}", shown, ec.message());
  const tcp::endpoint at(addr, port);
  impl.acceptor.open(at.protocol(), ec);
  if (!ec) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(at, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Errorf("metrics: cannot listen on {}: {}", shown, ec.message());

  // Queued before the thread starts: run() returns at once when the context has no work.
  asio::co_spawn(impl.io, impl.acceptLoop(), asio::detached);
  impl.thread = std::thread([&impl] {
    base::NameThisThread("korbo-metrics");
    impl.io.run();
  });
  return front;
}

}  // namespace korbo::metrics
