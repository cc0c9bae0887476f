// TEMPORARY STAND-IN for the metrics component, so that the engine and
// `korbo --headless` build and link before the real implementation (the
// Prometheus exposition and its civetweb endpoint) is merged. DELETE THIS
// FILE when src/metrics/*.cpp arrives: the real files replace it whole.
//
// The stand-in binds the listen address (so that start, restart and bind
// failures behave as the real endpoint's do) but serves nothing on it.
#include <asio.hpp>

#include "config/hostport.h"
#include "metrics/metrics.h"

namespace korbo::metrics {

std::string Exposition(const Figures&) { return {}; }

base::Result<WebConfig> ReadWebConfig(const std::string& path) {
  return base::Errorf("{}: web configuration files are not read by this build", path);
}

struct Endpoint::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::string address;
};

Endpoint::Endpoint() : impl_(std::make_unique<Impl>()) {}
Endpoint::~Endpoint() = default;

base::Result<std::unique_ptr<Endpoint>> Endpoint::Start(EndpointOptions opts) {
  auto hp = config::SplitHostPort(opts.Listen);
  if (!hp || hp->host.empty())
    return base::Errorf("listen address {}: not ADDRESS:PORT", opts.Listen);
  std::unique_ptr<Endpoint> e(new Endpoint());
  asio::error_code ec;
  auto ip = asio::ip::make_address(hp->host, ec);
  if (ec) return base::Errorf("listen address {}: {}", opts.Listen, ec.message());
  asio::ip::tcp::endpoint at(ip, static_cast<uint16_t>(std::stoi(hp->port)));
  auto& a = e->impl_->acceptor;
  if (a.open(at.protocol(), ec); !ec) {
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (a.bind(at, ec); !ec) a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) return base::Errorf("listen on {}: {}", opts.Listen, ec.message());
  auto bound = a.local_endpoint(ec);
  e->impl_->address = bound.address().is_v6()
                          ? "[" + bound.address().to_string() + "]:" + std::to_string(bound.port())
                          : bound.address().to_string() + ":" + std::to_string(bound.port());
  return e;
}

std::string Endpoint::Address() const { return impl_->address; }
bool Endpoint::TLS() const { return false; }
bool Endpoint::Auth() const { return false; }

}  // namespace korbo::metrics
