#pragma once
// The Prometheus exposition of what the service knows, and the endpoint that
// serves it. A scrape is built from the latest statuses at that moment: it
// never waits for a router.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "monitor/service.h"

namespace korbo::metrics {

/// What one scrape is built from: the statuses in force and the program's
/// own figures.
struct Figures {
  std::vector<monitor::Status> Statuses;
  /// Which state of the statuses these are, when kept up to date by
  /// monitor::Service::Update; unknown (the default) in figures made
  /// otherwise.
  monitor::Versions Versions;
  /// The last round that ran to its end (korbo_round_duration_seconds);
  /// none before the first.
  std::optional<std::chrono::nanoseconds> LastRound;
  /// Whether the last read of the configuration files succeeded
  /// (korbo_config_last_reload_successful).
  bool ConfigReloadOk = true;
};

/// Brings `f` up to date with the figures of this moment; called on the
/// endpoint's threads. The endpoint hands over the same figures each time,
/// so only what changed since need be copied (monitor::Service::Update).
using FiguresFunc = std::function<void(Figures& f)>;

/// The text exposition format (0.0.4) of `f`: korbo_router_* per router,
/// korbo_round_duration_seconds, korbo_routers{status},
/// korbo_config_last_reload_successful and korbo_build_info{version}. No
/// password or proxy credential appears in it. Empty in the Windows build,
/// which has no Prometheus library (and no endpoint).
std::string Exposition(const Figures& f);

/// Writes Exposition(f) scrape after scrape, keeping each router's lines
/// while its version (f.Versions) stays the same: a scrape during a round
/// writes again only the routers checked since the one before. Figures
/// without versions are written whole. Not for use by two threads at once.
class ExpositionWriter {
 public:
  ExpositionWriter();
  ~ExpositionWriter();
  ExpositionWriter(const ExpositionWriter&) = delete;
  ExpositionWriter& operator=(const ExpositionWriter&) = delete;

  std::string Text(const Figures& f);
  /// Text(f) in the gzip coding, deflated anew only where a router's lines
  /// were written again; none when zlib fails.
  std::optional<std::string> Gzip(const Figures& f);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// An exporter web configuration file, in the form Prometheus's own exporters
/// read with --web.config.file (YAML):
///   tls_server_config: {cert_file: PATH, key_file: PATH}
///   basic_auth_users: {NAME: BCRYPT-HASH, ...}
/// Relative paths count from the file's directory.
struct WebConfig {
  std::string CertFile;  // empty: plain HTTP
  std::string KeyFile;
  std::map<std::string, std::string> Users;  // name -> bcrypt hash; empty: no login

  bool TLS() const { return !CertFile.empty(); }
  bool Auth() const { return !Users.empty(); }
};

/// Reads a web configuration file. Errors name the file and what is wrong
/// (an unknown member, a certificate without its key, a hash that is not
/// bcrypt ...).
base::Result<WebConfig> ReadWebConfig(const std::string& path);

/// Where and how the endpoint serves.
struct EndpointOptions {
  /// "ADDRESS:PORT" ("127.0.0.1:9436"; ":9436" for every IPv4 interface);
  /// port 0 takes a free one. "[::1]:9436" is refused while civetweb is
  /// built without IPv6, as Debian 12's is.
  std::string Listen;
  /// A web configuration file (ReadWebConfig); empty: plain HTTP, no login.
  std::string WebConfigFile;
  FiguresFunc Figures;
  base::LogFunc Logf;
};

/// Serves /metrics (the exposition of the figures at each request) and a small
/// landing page at / that says whether TLS and authentication are on. With
/// users configured, every path asks for basic authentication and bad
/// credentials get 401. A malformed request or an overlong header gets a 4xx.
class Endpoint {
 public:
  /// Errors name the address or file and the reason: a listen address that
  /// does not parse (the host must be an IP address or empty for every
  /// IPv4 interface), a web configuration that does not load, a certificate
  /// or key that does not load, or a port that cannot be bound. The Windows
  /// build has no endpoint: "metrics: the endpoint is not part of the
  /// Windows build".
  static base::Result<std::unique_ptr<Endpoint>> Start(EndpointOptions opts);
  /// Stops listening and returns once requests under way have ended.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  /// The address listened on, with the port actually bound
  /// ("127.0.0.1:40123").
  std::string Address() const;
  bool TLS() const;
  bool Auth() const;

 private:
  Endpoint();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbo::metrics
