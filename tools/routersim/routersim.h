#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "config/config.h"
#include "routersim/device.h"

namespace korbo::routersim {

/// What a simulated router has seen so far.
struct Stats {
  int64_t Connections = 0;   // connections accepted (reset ones included)
  int64_t Open = 0;          // connections open now
  int64_t Closed = 0;        // connections that ended, by either side
  int64_t Logins = 0;        // accepted logins
  int64_t FailedLogins = 0;  // refused login attempts ("/login" answered by a trap)
  int64_t Commands = 0;      // non-empty request sentences, "/login" included
};

class RouterState;

/// One router served by a Simulator. Thread-safe: tests may change faults and
/// read statistics from any thread while connections are being served.
class SimRouter {
 public:
  /// The port and "<address>:<port>" this router listens on (the address
  /// is Simulator::Options::Address, an IPv6 one in brackets).
  int Port() const;
  std::string Address() const;

  /// The description as it is now.
  RouterDef Def() const;
  /// Replaces what the router reports and its credentials for sentences
  /// that arrive from now on. The transport, the port and the faults
  /// (see SetFaults) stay as they are.
  void SetDef(RouterDef def);
  /// Changes what the router reports while it runs, for sentences that
  /// arrive from now on: `fn` gets a copy of the description, and what it
  /// leaves replaces it at once, so concurrent changes are not lost. For
  /// example, a hot and failing router:
  ///
  ///   r.Change([](routersim::RouterDef& d) {
  ///     d.CPULoad = 97;
  ///     routersim::SetReading(d, "cpu-temperature", "78", "C");
  ///     routersim::SetReading(d, "psu2-state", "fail");
  ///   });
  void Change(const std::function<void(RouterDef&)>& fn);

  Faults GetFaults() const;
  /// Replaces the faults for sentences and connections from now on (a reply
  /// already being delayed keeps its delay). Opening or closing the port for
  /// Refuse happens before SetFaults returns; it fails only when the port
  /// cannot be bound again, with "routersim: listen on <address>: <reason>".
  base::Error SetFaults(Faults faults);

  Stats GetStats() const;
  /// Blocks until `pred` holds for the statistics or `timeout` passes;
  /// returns whether it held.
  bool WaitFor(const std::function<bool(const Stats&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// Every non-empty request sentence received, oldest first, over all
  /// connections (passwords included: this is a test tool). At most the most
  /// recent 10,000 are kept; empty when the simulator does not record.
  std::vector<std::vector<std::string>> Received() const;
  /// First words of Received(), for terse assertions.
  std::vector<std::string> ReceivedCommands() const;
  void ClearReceived();

  /// The routers.json entry that reaches this router: the identity as name,
  /// the listening address (without brackets) and the port, the credentials, use_tls for both TLS
  /// kinds and insecure_skip_verify for them too (the certificate is self-signed).
  config::Router Entry() const;

 private:
  friend class Simulator;
  explicit SimRouter(std::shared_ptr<RouterState> state) : state_(std::move(state)) {}
  std::shared_ptr<RouterState> state_;
};

/// Serves simulated RouterOS routers over the API protocol on one local
/// address (127.0.0.1 unless told otherwise), one port per router, for tests
/// (in-process), benchmarks and the demo.
///
/// One I/O context run by a few threads serves every router and connection
/// asynchronously, so thousands of routers and connections fit in one
/// process (raise the open-file limit first: platform::RaiseOpenFileLimit).
/// The destructor closes every port and connection and joins its threads.
/// Thread-safe; not copyable or movable.
///
/// Example:
///
///   routersim::RouterDef def = routersim::SampleRouter(0);
///   def.Password = "secret";
///   def.Faults.Traps["/system/identity/print"] = {"1", "boom"};
///   auto sim = routersim::Simulator::Start({.Routers = {def}});
///   ASSERT_FALSE(sim.err) << sim.err.Text();
///   routersim::SimRouter& r = sim.value->Router(0);
///   // ... dial r.Address() with user "admin", password "secret" ...
///   EXPECT_TRUE(r.WaitFor([](const routersim::Stats& s) { return s.Closed == 1; }));
///   EXPECT_THAT(r.ReceivedCommands(), ElementsAre("/login", "/system/identity/print"));
class Simulator {
 public:
  struct Options {
    /// The routers to serve, in port order.
    std::vector<RouterDef> Routers;
    /// The IPv4 or IPv6 address every router listens on. On Linux all of
    /// 127.0.0.0/8 is loopback, so a benchmark can serve more routers than
    /// one address has ports for from 127.0.0.2, 127.0.0.3 ...
    std::string Address = "127.0.0.1";
    /// The first router's port; the others follow consecutively. 0 lets the
    /// system pick a free port for each router (tests).
    int BasePort = 0;
    /// PEM certificate chain and private key for Transport::kTLS routers;
    /// required when there is one.
    std::string CertFile;
    std::string KeyFile;
    /// Threads running the I/O context.
    int Threads = 2;
    /// Keep the received sentences (SimRouter::Received). Turn off for long
    /// runs.
    bool Record = true;
  };

  /// Binds every port, then starts serving. Fails with "routersim: ..."
  /// when the address is not an IP address ("routersim: bad address
  /// <address>: <reason>"), a port cannot be bound or the certificate cannot
  /// be loaded; then nothing is left running.
  static base::Result<std::unique_ptr<Simulator>> Start(Options options);

  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  size_t Size() const { return routers_.size(); }
  SimRouter& Router(size_t i) { return *routers_.at(i); }

  /// Entry() of every router, in order.
  std::vector<config::Router> Entries() const;
  /// Writes routers.json for every router (see the free WriteRoutersJson).
  base::Error WriteRoutersJson(const std::string& path) const;

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<SimRouter>> routers_;
};

/// Writes `routers` to `path` as Korbo saves routers.json
/// (config::EncodeRouters, written atomically with owner-only permissions);
/// fails with "routersim: write <path>: <reason>".
base::Error WriteRoutersJson(const std::string& path, const std::vector<config::Router>& routers);

}  // namespace korbo::routersim
