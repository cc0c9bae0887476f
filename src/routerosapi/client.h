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
#include "routerosapi/codec.h"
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

/// One logged-in API connection. Made only by Dial; the owner must Close it
/// (destroying it closes it too). Exchanges are serialised; Close waits for a
/// running exchange. Run and Close are thread-safe.
class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends `command` with `attributes` and returns the "!re" replies.
  /// Blocks for at most the client's time-out and the token's deadline, and
  /// returns at once when the token is cancelled. On failure returns no
  /// replies and an error: a TrapError ("!trap"), a fatalError ("!fatal",
  /// which closes the client), kClientClosed, or an I/O error whose text
  /// names only the command ("routerosapi: read reply for %s: %w").
  base::Result<std::vector<Sentence>> Run(const base::Token& token, std::string_view command,
                                          const std::vector<std::string>& attributes = {});
  /// Closes the connection; a second Close returns no error.
  base::Error Close();

  // The implementation adds its private members and internal operations
  // (run, deadline, closeLocked, login ...).
 private:
  Client(net::ConnPtr conn, std::chrono::nanoseconds timeout);
  friend base::Result<std::unique_ptr<Client>> Dial(const base::Token&, const DialOptions&);

  // One exchange: every reply read, in order, and an error; replies read
  // before an error come back beside it.
  base::Result<std::vector<Sentence>> run(const base::Token& token,
                                          const std::vector<std::string>& words);
  // The instant that bounds the next exchange.
  base::Clock::time_point deadline(const base::Token& token) const;
  base::Error closeLocked();
  base::Error login(const base::Token& token, const std::string& username,
                    const std::string& password);
  base::Error respondToChallenge(const base::Token& token, const std::string& username,
                                 const std::string& password, const std::string& challenge);

  net::ConnPtr conn_;
  BufferedReader reader_;
  std::chrono::nanoseconds timeout_;
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
};

/// Opens, (optionally) wraps in TLS, and logs in. Blocks for at most the
/// time-out per step (connect, handshake, each login exchange) and the
/// token's deadline. On failure returns no client and an error:
/// "routerosapi: address is empty", "routerosapi: connect to %s: %w",
/// "routerosapi: TLS handshake with %s: %w", or the login's error. Never
/// includes the password in an error text. Thread-safe.
base::Result<std::unique_ptr<Client>> Dial(const base::Token& token, const DialOptions& options);

}  // namespace korbo::routerosapi
