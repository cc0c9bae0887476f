/*
 * Accepts connections for one simulated router and keeps the state that its connections and the
 * controlling threads share. The listening socket, its retry timer and the generation number
 * belong to strand_, while the description, faults, statistics and recorded sentences are guarded
 * by mu_. Bind comes first, then StartAccepting, after which the accept loop hands sockets to
 * Connection objects. Reports of sentences, logins and closes change the counters and wake
 * WaitFor. SetFaults crosses both sides: it swaps the faults under mu_, then works on the socket
 * through the strand when Refuse changes.
 */
#include "routersim/router_state.h"

#include <fmt/format.h>

#include <future>

#include "routersim/connection.h"

namespace korbo::routersim {

namespace {

constexpr size_t kMaxRecorded = 10000;

}  // namespace

RouterState::RouterState(asio::io_context& io, RouterDef def, asio::ssl::context* tls, bool record,
                         std::chrono::steady_clock::time_point started, asio::ip::address address)
    : io_(io),
      strand_(asio::make_strand(io)),
      tls_(tls),
      record_(record),
      started_(started),
      address_(std::move(address)) {
  // Copied before the next line moves def away; in the other order the faults would be read from a
  // moved-from object.
  faults_ = std::make_shared<const Faults>(def.Faults);
  def_ = std::make_shared<const RouterDef>(std::move(def));
}

base::Error RouterState::openAcceptor(bool listen) {
  using asio::ip::tcp;
  asio::error_code ec;
  acceptor_.emplace(strand_);
  const tcp::endpoint ep(address_, static_cast<uint16_t>(port_));
  acceptor_->open(ep.protocol(), ec);
  // Must be set before bind, so that a closed acceptor's port can be bound again while old
  // connections on it still linger.
  if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_->bind(ep, ec);
  if (!ec && listen) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.reset();
    listening_ = false;
    return base::Errorf("routersim: listen on {}: {}", Endpoint(), ec.message());
  }
  // With port 0 the system has picked one; storing it makes a later reopening bind the same port.
  port_ = acceptor_->local_endpoint(ec).port();
  listening_ = listen;
  ++generation_;
  return {};
}

std::string RouterState::Endpoint() const {
  const std::string ip = address_.to_string();
  return address_.is_v6() ? fmt::format("[{}]:{}", ip, port_) : fmt::format("{}:{}", ip, port_);
}

base::Error RouterState::Bind(int port) {
  port_ = port;
  bool refuse;
  {
    base::MutexLock lock(mu_);
    refuse = faults_->Refuse;
  }
  return openAcceptor(!refuse);
}

void RouterState::StartAccepting() {
  if (listening_) doAccept();
}

void RouterState::CloseAcceptor() {
  ++generation_;
  listening_ = false;
  if (retry_) retry_->cancel();
  retry_.reset();
  if (acceptor_) {
    asio::error_code ignored;
    acceptor_->close(ignored);
  }
  acceptor_.reset();
}

// Keeps one accept pending at a time. The handler runs on strand_, the acceptor's executor, and
// its copy of generation_ tells it whether CloseAcceptor or a reopening came in between.
void RouterState::doAccept() {
  if (!acceptor_ || !listening_) return;
  // Connections run on the plain I/O context, not on this router's strand.
  acceptor_->async_accept(io_, [self = shared_from_this(), gen = generation_](
                              const asio::error_code& ec, asio::ip::tcp::socket sock) {
    if (gen != self->generation_ || !self->listening_) return;  // acceptor replaced or closed
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      if (!self->retry_) self->retry_.emplace(self->strand_);
      self->retry_->expires_after(std::chrono::milliseconds(50));
      self->retry_->async_wait([self, gen](const asio::error_code& e) {
        if (!e && gen == self->generation_) self->doAccept();
      });
      return;
    }
    self->onAccept(std::move(sock));
    self->doAccept();
  });
}

void RouterState::onAccept(asio::ip::tcp::socket sock) {
  bool reset;
  {
    base::MutexLock lock(mu_);
    ++stats_.Connections;
    ++stats_.Open;
    reset = faults_->ResetOnAccept;
  }
  cv_.NotifyAll();
  if (reset) {
    asio::error_code ignored;
    // A linger time of zero makes close send a reset instead of an orderly end.
    sock.set_option(asio::socket_base::linger(true, 0), ignored);
    sock.close(ignored);
    // No Connection exists to report the end, so the count added to Open above is given back here.
    OnClosed();
    return;
  }
  std::make_shared<Connection>(shared_from_this(), std::move(sock))->Start();
}

base::Error RouterState::onIo(std::function<base::Error()> fn) {
  std::promise<base::Error> done;
  auto result = done.get_future();
  // The caller blocks until the strand has run fn, so this needs running I/O threads and must not
  // be called from the strand, where it would wait for itself.
  asio::post(strand_, [&] { done.set_value(fn()); });
  return result.get();
}

RouterDef RouterState::Def() const {
  base::MutexLock lock(mu_);
  return *def_;
}

void RouterState::SetDef(RouterDef def) {
  auto next = std::make_shared<const RouterDef>(std::move(def));
  base::MutexLock lock(mu_);
  def_ = std::move(next);
}

void RouterState::Change(const std::function<void(RouterDef&)>& fn) {
  // fn runs with mu_ held, so it must not call this object's locking methods. Snapshots already
  // handed out keep the old description.
  base::MutexLock lock(mu_);
  RouterDef def = *def_;
  fn(def);
  def_ = std::make_shared<const RouterDef>(std::move(def));
}

Faults RouterState::GetFaults() const {
  base::MutexLock lock(mu_);
  return *faults_;
}

base::Error RouterState::SetFaults(Faults faults) {
  const bool refuse = faults.Refuse;
  auto next = std::make_shared<const Faults>(std::move(faults));
  bool was_refusing;
  {
    base::MutexLock lock(mu_);
    was_refusing = faults_->Refuse;
    faults_ = std::move(next);
  }
  if (refuse == was_refusing) return {};
  return onIo([this, refuse]() -> base::Error {
    if (refuse) {
      // Closing the listening socket resets what waits in its backlog; a
      // bound socket that does not listen refuses connects and keeps the port.
      CloseAcceptor();
      return openAcceptor(false);
    }
    base::Error err;
    if (acceptor_) {
      asio::error_code ec;
      acceptor_->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) err = base::Errorf("routersim: listen on {}: {}", Endpoint(), ec.message());
    } else {
      // An earlier reopening failed and left no acceptor, so bind afresh to the port kept in
      // port_.
      err = openAcceptor(true);
    }
    if (!err) {
      listening_ = true;
      ++generation_;
      doAccept();
    }
    return err;
  });
}

Stats RouterState::GetStats() const {
  base::MutexLock lock(mu_);
  return stats_;
}

bool RouterState::WaitFor(const std::function<bool(const Stats&)>& pred,
                          std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  base::MutexLock lock(mu_);
  while (!pred(stats_)) {
    if (!cv_.WaitUntil(mu_, until)) return pred(stats_);
  }
  return true;
}

std::vector<std::vector<std::string>> RouterState::Received() const {
  base::MutexLock lock(mu_);
  return {received_.begin(), received_.end()};
}

void RouterState::ClearReceived() {
  base::MutexLock lock(mu_);
  received_.clear();
}

RouterState::Snapshot RouterState::Current() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - started_);
  base::MutexLock lock(mu_);
  // Uptime grows in whole seconds: a start value of 100 s and 2.9 s elapsed give 102 s.
  return {def_, faults_, def_->UptimeAtStart + elapsed};
}

void RouterState::OnSentence(const std::vector<std::string>& words) {
  {
    base::MutexLock lock(mu_);
    ++stats_.Commands;
    if (record_) {
      if (received_.size() == kMaxRecorded) received_.pop_front();
      received_.push_back(words);
    }
  }
  cv_.NotifyAll();
}

void RouterState::OnLogin(bool accepted) {
  {
    base::MutexLock lock(mu_);
    ++(accepted ? stats_.Logins : stats_.FailedLogins);
  }
  cv_.NotifyAll();
}

void RouterState::OnClosed() {
  {
    base::MutexLock lock(mu_);
    // Both counters move under one lock, so a predicate sees Connections equal to Open plus
    // Closed.
    --stats_.Open;
    ++stats_.Closed;
  }
  cv_.NotifyAll();
}

}  // namespace korbo::routersim
