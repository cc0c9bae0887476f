// The endpoint on civetweb's C interface. prometheus-cpp's Exposer (the
// same civetweb inside) serves collectables only and guards only its own
// paths; the landing page needs the same login, and Start must report
// errors as values, which civetweb's C interface gives (mg_start2). TLS is
// ended in front of civetweb (tls_front.h says why).
#include <arpa/inet.h>
#include <civetweb.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "config/hostport.h"
#include "metrics/basic_auth.h"
#include "metrics/gzip.h"
#include "metrics/metrics.h"
#include "metrics/tls_front.h"
#include "version/version.h"

namespace korbo::metrics {
namespace {

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Few threads: a scrape is short, and more would only let a flood of
// clients take more of the machine. Headers are bounded (an overlong one
// gets 413) and a client that sends nothing is dropped after 10 s.
constexpr const char* kThreads = "4";
constexpr const char* kMaxRequestBytes = "16384";
constexpr const char* kRequestTimeoutMs = "10000";

struct listenAddress {
  std::string civet;  // civetweb's form: "127.0.0.1:9436", "9436"
  std::string ip;     // "127.0.0.1", "0.0.0.0", "::1"
  uint16_t port = 0;

  std::string shown(uint16_t bound) const {
    return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(bound);
  }
};

base::Result<listenAddress> parseListen(const std::string& listen) {
  auto hp = config::SplitHostPort(listen);
  if (!hp) return base::Errorf("metrics: listen address \"{}\" is not ADDRESS:PORT", listen);
  const std::string& port = hp->port;
  const std::optional<int> n = config::DecimalPort(port);
  if (!n || *n > 65535) {
    return base::Errorf(
        "metrics: listen address \"{}\": port \"{}\" is not a number from 0 to 65535", listen,
        port);
  }
  const std::string p = std::to_string(*n);
  const auto num = static_cast<uint16_t>(*n);
  if (hp->host.empty()) return listenAddress{p, "0.0.0.0", num};
  unsigned char buf[16];
  if (inet_pton(AF_INET, hp->host.c_str(), buf) == 1) {
    return listenAddress{hp->host + ":" + p, hp->host, num};
  }
  if (inet_pton(AF_INET6, hp->host.c_str(), buf) == 1) {
    // Debian 12's civetweb is built without IPv6.
    if (mg_check_feature(MG_FEATURES_IPV6) == 0) {
      return base::Errorf(
          "metrics: listen address \"{}\": this build's HTTP server (civetweb) has no IPv6; "
          "listen on an IPv4 address",
          listen);
    }
    return listenAddress{"[" + hp->host + "]:" + p, hp->host, num};
  }
  return base::Errorf(
      "metrics: listen address \"{}\": \"{}\" is not an IP address (such as 127.0.0.1 or [::1])",
      listen, hp->host);
}

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(MG_FEATURES_DEFAULT); });
}

}  // namespace

struct Endpoint::Impl {
  EndpointOptions opts;
  WebConfig web;
  std::unique_ptr<BasicAuth> auth;
  listenAddress listen;
  std::string address;
  mg_context* ctx = nullptr;
  std::unique_ptr<TLSFront> front;

  // civetweb's messages before Start has returned become its error text;
  // after that they go to the log.
  std::atomic<bool> started{false};
  base::Mutex mu;
  std::string startMessages GUARDED_BY(mu);

  // The figures of the last scrape and their text, brought up to date by the
  // next: scrapes take turns, and each copies and writes only what changed.
  base::Mutex scrapeMu;
  Figures figures GUARDED_BY(scrapeMu);
  ExpositionWriter writer GUARDED_BY(scrapeMu);

  ~Impl() {
    front.reset();  // no more relayed connections, then civetweb
    if (ctx != nullptr) mg_stop(ctx);
  }

  static Impl* of(const mg_connection* conn) {
    const mg_context* c = conn != nullptr ? mg_get_context(conn) : nullptr;
    return c != nullptr ? static_cast<Impl*>(mg_get_user_data(c)) : nullptr;
  }

  static int logMessage(const mg_connection* conn, const char* message) {
    Impl* self = of(conn);
    if (self == nullptr || message == nullptr) return 1;
    if (self->started.load()) {
      if (self->opts.Logf) self->opts.Logf(std::string("metrics: civetweb: ") + message);
      return 1;
    }
    base::MutexLock lock(self->mu);
    if (self->startMessages.empty()) self->startMessages = message;
    return 1;
  }

  // Nothing may unwind into civetweb's C frames: a figures function or an
  // allocation that throws ends this request with 500, not the program.
  static int handle(mg_connection* conn, void* cbdata) {
    auto* self = static_cast<Impl*>(cbdata);
    try {
      return self->serve(conn);
    } catch (const std::exception& e) {
      if (self->opts.Logf) self->opts.Logf(std::string("metrics: a request failed: ") + e.what());
    } catch (...) {
      if (self->opts.Logf) self->opts.Logf("metrics: a request failed");
    }
    try {
      self->respond(conn, 500, "text/plain; charset=utf-8", "Internal Server Error\n");
    } catch (...) {
    }
    return 500;
  }

  int serve(mg_connection* conn);
  void respond(mg_connection* conn, int status, const char* type, const std::string& body,
               std::vector<std::pair<const char*, std::string>> headers = {});
  std::string landing() const;
};

void Endpoint::Impl::respond(mg_connection* conn, int status, const char* type,
                             const std::string& body,
                             std::vector<std::pair<const char*, std::string>> headers) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const bool head = ri != nullptr && ri->request_method != nullptr &&
                    std::string_view(ri->request_method) == "HEAD";
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Content-Type", type, -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
  for (const auto& [name, value] : headers) mg_response_header_add(conn, name, value.c_str(), -1);
  mg_response_header_send(conn);
  if (!head && !body.empty()) mg_write(conn, body.data(), body.size());
}

std::string Endpoint::Impl::landing() const {
  return std::string(
             "<!DOCTYPE html>\n"
             "<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Korbo "
             "metrics</title></head>\n"
             "<body>\n<h1>Korbo metrics</h1>\n"
             "<p><a href=\"/metrics\">Metrics</a></p>\n"
             "<p>Korbo ") +
         std::string(version::Version()) + ". TLS: " + (web.TLS() ? "on" : "off") +
         ". Authentication: " + (web.Auth() ? "on" : "off") + ".</p>\n</body>\n</html>\n";
}

int Endpoint::Impl::serve(mg_connection* conn) {
  // Every path asks for the login, so nothing at all is learnt without it.
  if (auth && !auth->Allows(mg_get_header(conn, "Authorization"))) {
    respond(conn, 401, "text/plain; charset=utf-8", "Unauthorized\n",
            {{"WWW-Authenticate", "Basic realm=\"Korbo\", charset=\"UTF-8\""}});
    return 401;
  }
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string_view method = ri->request_method != nullptr ? ri->request_method : "";
  const std::string_view uri = ri->local_uri != nullptr ? ri->local_uri : "";
  if (uri != "/metrics" && uri != "/") {
    respond(conn, 404, "text/plain; charset=utf-8", "Not Found\n");
    return 404;
  }
  if (method != "GET" && method != "HEAD") {
    respond(conn, 405, "text/plain; charset=utf-8", "Method Not Allowed\n",
            {{"Allow", "GET, HEAD"}});
    return 405;
  }
  if (uri == "/") {
    respond(conn, 200, "text/html; charset=utf-8", landing());
    return 200;
  }
  // The text straight from this moment's figures: the families a collectable
  // would give, without building them for every series of a large scrape.
  const bool gzip = AcceptsGzip(mg_get_header(conn, "Accept-Encoding"));
  std::optional<std::string> packed;
  std::string body;
  {
    base::MutexLock lock(scrapeMu);
    if (opts.Figures) opts.Figures(figures);
    if (gzip) packed = writer.Gzip(figures);
    if (!packed) body = writer.Text(figures);
  }
  if (packed) {
    respond(conn, 200, kExpositionType, *packed,
            {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
    return 200;
  }
  respond(conn, 200, kExpositionType, body, {{"Vary", "Accept-Encoding"}});
  return 200;
}

Endpoint::Endpoint() : impl_(std::make_unique<Impl>()) {}

Endpoint::~Endpoint() = default;

base::Result<std::unique_ptr<Endpoint>> Endpoint::Start(EndpointOptions opts) {
  auto listen = parseListen(opts.Listen);
  if (listen.err) return listen.err;
  WebConfig web;
  if (!opts.WebConfigFile.empty()) {
    auto read = ReadWebConfig(opts.WebConfigFile);
    if (read.err) return read.err;
    web = std::move(read.value);
  }
  std::unique_ptr<Endpoint> ep(new Endpoint());
  Impl& impl = *ep->impl_;
  impl.opts = std::move(opts);
  impl.web = web;
  impl.listen = listen.value;
  if (web.Auth()) impl.auth = std::make_unique<BasicAuth>(web.Users);

  initLibrary();
  // With TLS, civetweb listens on loopback only, behind the front.
  const std::string ports = web.TLS() ? "127.0.0.1:0" : impl.listen.civet;
  std::vector<const char*> options = {
      "listening_ports",    ports.c_str(),
      "num_threads",        kThreads,
      "max_request_size",   kMaxRequestBytes,
      "request_timeout_ms", kRequestTimeoutMs,
      "enable_keep_alive",  "no",
  };
  options.push_back(nullptr);

  mg_callbacks callbacks{};
  callbacks.log_message = &Impl::logMessage;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = &impl;
  init.configuration_options = options.data();
  char text[256] = {};
  mg_error_data error{};
  error.text = text;
  error.text_buffer_size = sizeof text;
  impl.ctx = mg_start2(&init, &error);
  if (impl.ctx == nullptr) {
    base::MutexLock lock(impl.mu);
    // Its first message says why ("cannot bind to ..."); the error text
    // only which step failed.
    std::string why = !impl.startMessages.empty() ? impl.startMessages : text;
    if (why.empty()) why = "civetweb did not start";
    return base::Errorf("metrics: cannot listen on {}: {}", impl.opts.Listen, why);
  }
  mg_set_request_handler(impl.ctx, "**", &Impl::handle, &impl);

  mg_server_port bound[4] = {};
  const int n = mg_get_server_ports(impl.ctx, 4, bound);
  if (n < 1)
    return base::Errorf("metrics: cannot listen on {}: no port is bound", impl.opts.Listen);
  uint16_t port = static_cast<uint16_t>(bound[0].port);
  if (web.TLS()) {
    auto front = TLSFront::Start(impl.listen.ip, impl.listen.port, web, port);
    if (front.err) return front.err;
    impl.front = std::move(front.value);
    port = impl.front->Port();
  }
  impl.address = impl.listen.shown(port);
  impl.started.store(true);
  return ep;
}

std::string Endpoint::Address() const { return impl_->address; }
bool Endpoint::TLS() const { return impl_->web.TLS(); }
bool Endpoint::Auth() const { return impl_->web.Auth(); }

}  // namespace korbo::metrics
