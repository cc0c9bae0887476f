#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"
#include "net/conn.h"
#include "routerosapi/sentence.h"

namespace korbo::routerosapi {

/// What Dial needs to open a logged-in connection.
struct DialOptions {
  std::string Address;  // "host:port"
  std::string Username;
  std::string Password;  // never logged, never part of an error text
  bool UseTLS = false;
  bool InsecureSkipVerify = false;
  std::chrono::nanoseconds Timeout{0};  // <= 0 means 5 seconds
  net::DialFunc Dial;                   // empty means a direct TCP connection
};

/// The error of a "!trap" reply; reachable through err.As<TrapError>().
struct TrapError {
  std::string Category;
  std::string Message;
  Sentence Raw;
  std::string Error() const;
};

/// The error of a "!fatal" reply.
struct fatalError {
  std::string Message;
  Sentence Raw;
  std::string Error() const;
};

/// "routerosapi: client is closed".
extern const base::Error kClientClosed;

/// One logged-in API connection. Made only by Dial; the owner must Close it.
/// Exchanges are serialised; Close waits for a running exchange.
class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends `command` with `attributes` and returns the "!re" replies.
  base::Result<std::vector<Sentence>> Run(const base::Token& token, std::string_view command,
                                          const std::vector<std::string>& attributes = {});
  /// Closes the connection; a second Close returns no error.
  base::Error Close();

  // The implementation adds its private members and internal operations
  // (run, deadline, closeLocked, login ...).
 private:
  Client() = default;
  friend base::Result<std::unique_ptr<Client>> Dial(const base::Token&, const DialOptions&);
};

/// Opens, (optionally) wraps in TLS, and logs in.
base::Result<std::unique_ptr<Client>> Dial(const base::Token& token, const DialOptions& options);

}  // namespace korbo::routerosapi
