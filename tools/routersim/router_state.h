#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "routersim/device.h"
#include "routersim/routersim.h"

namespace korbo::routersim {

/// The shared state of one simulated router: its listening socket (touched
/// only on the I/O threads, or before they start and after they end), and its
/// description, faults, statistics and received sentences (guarded by mu_).
class RouterState : public std::enable_shared_from_this<RouterState> {
 public:
  /// `tls` is the TLS context for the router's transport, null for plain;
  /// `address` is the local address the router listens on.
  RouterState(asio::io_context& io, RouterDef def, asio::ssl::context* tls, bool record,
              std::chrono::steady_clock::time_point started, asio::ip::address address);

  /// Opens and binds the address and `port` (0: any free port) and, unless
  /// the router refuses connections, listens. Call before the I/O threads
  /// run.
  base::Error Bind(int port);
  /// Starts accepting when listening. Call before the I/O threads run.
  void StartAccepting();
  /// Closes and forgets the listening socket; on the router's strand, or
  /// after the I/O threads have ended.
  void CloseAcceptor();

  int Port() const { return port_; }
  const asio::ip::address& Ip() const { return address_; }
  /// "<address>:<port>", an IPv6 address in brackets.
  std::string Endpoint() const;

  // Used by SimRouter (any thread).
  RouterDef Def() const;
  void SetDef(RouterDef def);
  void Change(const std::function<void(RouterDef&)>& fn);
  Faults GetFaults() const;
  base::Error SetFaults(Faults faults);
  Stats GetStats() const;
  bool WaitFor(const std::function<bool(const Stats&)>& pred,
               std::chrono::milliseconds timeout) const;
  std::vector<std::vector<std::string>> Received() const;
  void ClearReceived();

  // Used by connections (I/O threads).
  struct Snapshot {
    std::shared_ptr<const RouterDef> def;
    std::shared_ptr<const Faults> faults;
    std::chrono::seconds uptime;
  };
  Snapshot Current() const;
  void OnSentence(const std::vector<std::string>& words);
  void OnLogin(bool accepted);
  void OnClosed();
  asio::ssl::context* Tls() const { return tls_; }

 private:
  void doAccept();
  void onAccept(asio::ip::tcp::socket sock);
  // Runs `fn` on strand_ and waits for it.
  base::Error onIo(std::function<base::Error()> fn);
  base::Error openAcceptor(bool listen);

  asio::io_context& io_;
  // Serialises everything that touches the listening socket.
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ssl::context* const tls_;
  const bool record_;
  const std::chrono::steady_clock::time_point started_;
  const asio::ip::address address_;
  int port_ = 0;

  // On strand_ only (or while no I/O thread runs).
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_;
  bool listening_ = false;
  uint64_t generation_ = 0;  // bumped when the acceptor is replaced

  mutable base::Mutex mu_;
  mutable base::CondVar cv_;
  std::shared_ptr<const RouterDef> def_ GUARDED_BY(mu_);
  std::shared_ptr<const Faults> faults_ GUARDED_BY(mu_);
  Stats stats_ GUARDED_BY(mu_);
  std::deque<std::vector<std::string>> received_ GUARDED_BY(mu_);
};

}  // namespace korbo::routersim
