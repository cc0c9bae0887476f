#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <memory>
#include <string>

#include "routersim/router_state.h"
#include "routersim/session.h"

namespace korbo::routersim {

/// One accepted API connection, served asynchronously on the I/O threads.
/// At most one operation (handshake, read, delay or write) is pending at a
/// time, so handlers never run concurrently for one connection. It lives as
/// long as a pending operation holds it; its end counts as closed.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<RouterState> router, asio::ip::tcp::socket sock);
  ~Connection();

  /// Completes the TLS handshake when the router uses TLS, then serves.
  void Start();

 private:
  // Refuses the TLS handshake with an alert (Faults::FailHandshake).
  void failHandshake();
  void next();
  void read();
  void onRead(const asio::error_code& ec, size_t n);
  // Parses one complete sentence off the input; false when more bytes are
  // needed, and closes the connection on a framing error.
  bool takeSentence(std::vector<std::string>& words);
  void send(Answer answer);
  void write();
  void close();

  std::shared_ptr<RouterState> router_;
  asio::ip::tcp::socket sock_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  asio::steady_timer delay_;
  Session session_;
  std::array<char, 1024> buf_;
  std::string in_;
  bool in_may_hold_sentence_ = false;  // a terminator arrived since the last parse
  std::string out_;
  std::string flood_;  // written again and again once set, until the client goes
  Answer pending_;  // what to do after out_ is written
  bool hung_ = false;
  bool handshaken_ = false;  // TLS only
  bool closed_ = false;
};

}  // namespace korbo::routersim
