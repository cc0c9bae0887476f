#pragma once

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"
#include "net/stream.h"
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

/// Marks the error of a login that the router refused with "!trap" (a wrong
/// user name or password, or a user without the api policy), beside the
/// TrapError; reachable through err.As<LoginRefused>().
struct LoginRefused {};

/// Marks the error of a login without TLS of ours that the router did not
/// answer as the plain API does: it closed the connection before sending a
/// byte, or its reply began with a TLS record (an alert). This is what a TLS
/// port (api-ssl) does with plain API words.
struct NotPlainAPI {
  bool TLSRecord = false;  // the reply began with a TLS record header
};

/// "routerosapi: client is closed".
extern const base::Error kClientClosed;

/// Caps on what one exchange may receive, so that a peer that never ends its
/// reply costs a check neither memory nor time beyond them. The reads a
/// check makes (/login, and the print commands of resource, identity,
/// routerboard, health and package updates) answer with a few sentences of
/// well under 1 KiB each; the caps leave them two to three orders of
/// magnitude of room while holding a flood to about a MiB per connection.
///
/// One sentence: its bytes on the wire (length prefixes, words, the empty
/// word that ends it). A word whose length prefix alone takes the sentence
/// past it fails at once, before any of its bytes are read.
inline constexpr size_t kMaxSentenceBytes = 256 * 1024;
/// One reply (every sentence of an exchange up to and including "!done"):
/// its sentences' bytes on the wire, and for each sentence read whole what
/// holding it decoded costs beyond its characters, kHeldWordBytes per word
/// and kHeldSentenceBytes per sentence. Without that charge a flood of
/// tiny sentences ("\x03!re\x00", 5 bytes, about 100 held) would cost twenty
/// times the cap in memory.
inline constexpr size_t kMaxReplyBytes = 1024 * 1024;
inline constexpr size_t kHeldWordBytes = 32;
inline constexpr size_t kHeldSentenceBytes = 32;

/// Marks the error of an exchange whose reply passed kMaxSentenceBytes or
/// kMaxReplyBytes; reachable through err.As<ReplyTooLarge>(). Limit is the
/// cap that was passed.
struct ReplyTooLarge {
  size_t Limit = 0;
};

/// One logged-in API connection. Made only by Dial; destroying it closes it.
/// A client belongs to the I/O thread (executor) of the coroutine that
/// dialled it: Run and Close are called from coroutines (or code) there. Exchanges are serialised: a Run that starts while
/// another is under way waits for its turn.
class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends `command` with `attributes` and returns the "!re" replies.
  /// Bounded by the client's time-out and the token's deadline, and ended at
  /// once when the token is cancelled. On failure returns no replies and an
  /// error: a TrapError ("!trap"), a fatalError ("!fatal", which closes the
  /// client), kClientClosed, "routerosapi: reply too large (more than N
  /// bytes)" marked with ReplyTooLarge (N the cap passed; closes the
  /// client), or an I/O error whose text names only the command
  /// ("routerosapi: read reply for %s: %w"). Its arguments are copied.
  net::Task<base::Result<std::vector<Sentence>>> Run(base::Token token, std::string command,
                                                     std::vector<std::string> attributes = {});
  /// One command of RunEach.
  struct Command {
    std::string Name;
    std::vector<std::string> Attributes;
  };
  /// Sends every command in one write, each tagged with its index
  /// (".tag=0", ".tag=1" ...), and reads the replies, in whatever order the
  /// router interleaves them, until each command has its "!done". One
  /// exchange, bounded as Run is; the caps hold for all replies together.
  /// Returns one result per command, as Run would for it alone: its "!re"
  /// rows, or its own "!trap" as a TrapError. What ends the exchange early
  /// (time-out, token, "!fatal", kClientClosed, a reply past a cap, an I/O
  /// error, named by the first command) is the error of every command that
  /// had not had its "!done"; those that had keep their results. An untagged
  /// "!fatal" ends them all; other untagged or unknown-tagged sentences are
  /// ignored. Its arguments are copied.
  net::Task<std::vector<base::Result<std::vector<Sentence>>>> RunEach(
      base::Token token, std::vector<Command> commands);
  /// Closes the connection; a second Close returns no error. An exchange
  /// under way ends with kClientClosed.
  base::Error Close();

 private:
  Client(net::StreamPtr stream, std::chrono::nanoseconds timeout);
  friend net::Task<base::Result<std::unique_ptr<Client>>> Dial(base::Token, DialOptions);

  struct exchange;
  // One exchange: every reply read, in order (only the "!re" ones with
  // `rowsOnly`), and an error; replies read before an error come back beside
  // it, all of them.
  net::Task<base::Result<std::vector<Sentence>>> run(base::Token token,
                                                     std::vector<std::string> words,
                                                     bool rowsOnly = false);
  // What an exchange that has ended comes to: its replies and error.
  base::Result<std::vector<Sentence>> outcome(exchange& x, const base::Token& token, bool expired,
                                              const std::string& first);
  // Writes the encoded request and reads replies into `x` until "!done" (of
  // every tagged command, with x.each) or a failure.
  net::Task<void> talk(exchange& x, const std::string& request);
  // Waits for the exchange under way to end; false when the client closed.
  net::Task<bool> waitTurn();
  // An exchange's hold on the client: made once it has its turn (busy_
  // set), and giving the turn back, waking the next Run, when it goes.
  struct turnHeld {
    Client* client;
    ~turnHeld();
  };
  // The next whole sentence among the bytes read, or none yet (`scan` then
  // says where they stop), or a reply that can never be read or is past a
  // cap (x.tooLarge is then set).
  base::Result<std::optional<Sentence>> takeBuffered(exchange& x, SentenceScan& scan);
  net::Task<base::Error> login(const base::Token& token, const std::string& username,
                               const std::string& password);
  // The error of a failed login, marked with what it tells of the cause
  // (LoginRefused, NotPlainAPI); the text stays as it is.
  base::Error loginFailure(base::Error err, bool tls) const;
  net::Task<base::Error> respondToChallenge(const base::Token& token, const std::string& username,
                                            const std::string& password,
                                            const std::string& challenge);

  // Room for at least `missing` more bytes after end_.
  void makeRoom(size_t missing);

  net::StreamPtr stream_;
  // Bytes read and not yet decoded: [begin_, end_) of cap_ bytes.
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, begin_ = 0, end_ = 0;
  std::string head_;  // the connection's first two bytes read, once they have come
  SentenceScanner scanner_;          // of the sentence that starts at begin_
  std::optional<net::Watch> watch_;  // bounds each exchange; made on the client's strand
  std::chrono::nanoseconds timeout_;
  bool closed_ = false;
  bool busy_ = false;                      // an exchange is under way
  std::unique_ptr<asio::steady_timer> turn_;  // wakes Runs waiting for their turn
};

/// Opens, (optionally) wraps in TLS, and logs in, on the calling coroutine's
/// strand. Bounded by the time-out per step (connect, handshake, each login
/// exchange) and the token's deadline. On failure returns no client and an
/// error: "routerosapi: address is empty", "routerosapi: connect to %s: %w",
/// "routerosapi: TLS handshake with %s: %w", or the login's error (marked
/// with LoginRefused or NotPlainAPI where they apply; a reply past a cap
/// fails the login as it fails Run, ReplyTooLarge). Never includes the
/// password in an error text. Its arguments are copied.
net::Task<base::Result<std::unique_ptr<Client>>> Dial(base::Token token, DialOptions options);

}  // namespace korbo::routerosapi
