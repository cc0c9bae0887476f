#pragma once

// Connections for the coroutine core: a byte stream whose calls are awaited,
// and the dial that opens one. An operation is bounded from outside, by
// racing it with Expiry (io.h) through `||`: the loser is cancelled.

#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/token.h"
#include "net/conn.h"
#include "net/io.h"
#include "net/resolver.h"

namespace korbo::net {

/// A byte stream driven by coroutines: TCP, TLS over another stream, a SOCKS5
/// tunnel. Its calls run on the strand that made it, one reader and one
/// writer at a time; a call under way ends at once when its coroutine is
/// cancelled.
class Stream {
 public:
  virtual ~Stream() = default;
  /// Reads between 1 and `len` bytes. Fails with base::kEOF at the end of the
  /// stream, kClosed after Close, or "read: <reason>".
  virtual Task<base::Result<size_t>> Read(char* buf, size_t len) = 0;
  /// Writes all of `data`. Fails with kClosed after Close or "write: <reason>".
  virtual Task<base::Error> Write(std::string_view data) = 0;
  /// Closes the stream; calls under way end with kClosed. A second Close
  /// does nothing.
  virtual void Close() = 0;
  /// Ends the calls under way, and every call started after it until Resume,
  /// with an error ("read: operation canceled" and the like); the stream
  /// stays open, though what a cut-short call had moved is lost. For bounds
  /// that do not cancel the coroutine (Watch): whatever the coroutine starts
  /// after the bound has passed ends at once too.
  virtual void Interrupt() = 0;
  /// Lets calls run again after Interrupt.
  virtual void Resume() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

/// Opens a stream to `address` ("host:port") over `network` ("tcp"), on the
/// calling coroutine's strand, bounded by the token's deadline and ended at
/// once by its end. The task must hold what it needs: the function object
/// may be gone before the task ends.
using DialFunc = std::function<Task<base::Result<StreamPtr>>(
    base::Token token, std::string network, std::string address)>;

/// A stream over a connected TCP socket.
StreamPtr TcpStream(asio::ip::tcp::socket socket);

/// Opens a TCP connection to `address` ("host:port"; an IPv6 host in
/// brackets), on the calling coroutine's strand. IP literals are used as they
/// stand; names are looked up by `resolver` without holding an I/O thread.
/// Several addresses are tried in turn, the next starting when the one
/// before has failed or has not connected within kConnectAttemptDelay; the
/// first to connect wins and the others are closed. All within min(token's
/// deadline, now + connectTimeout); the token's end stops it at once.
///
/// Errors: the token's own (kCanceled, kDeadlineExceeded) once it has ended;
/// "dial tcp %s: i/o timeout" (wrapping kTimeout) at the connect time-out;
/// "dial tcp %s: lookup %s: <resolver's text>";
/// "dial tcp %s: connect: connection refused" and the like; or the address
/// errors of ParseDialTarget. A failed connect carries its std::error_code,
/// a name that does not exist NameNotFound, a name service that failed or
/// kept silent NameServerFailure (conn.h).
///
/// Its arguments are copied (the task may start after the caller's values
/// are gone); `resolver` must outlive it.
Task<base::Result<StreamPtr>> Connect(base::Token token, std::string address,
                                      Clock::duration connectTimeout,
                                      Resolver& resolver = Resolver::Default());

/// Runs a client-side TLS handshake over `plain` (TCP, a SOCKS5 tunnel ...)
/// and returns the TLS stream, which owns `plain`. `serverName` is sent as
/// SNI when it is a host name; with verification the system's trusted roots
/// and a host-name (or IP) check apply; with `insecureSkipVerify` nothing is
/// verified and anonymous Diffie-Hellman suites are offered as well, as
/// RouterOS api-ssl without a certificate needs. SHA-1 signature algorithms
/// are accepted in TLS 1.2.
///
/// Bounded by the token: its own error once it has ended. Otherwise the
/// stream's error, or a text such as "tls: failed to verify certificate:
/// self-signed certificate". On failure `plain` has been closed. A refused
/// certificate carries CertificateError; a peer that did not answer as a TLS
/// server (silent until the deadline, closed, other bytes) NotTLS, beside
/// the same text.
Task<base::Result<StreamPtr>> StartTLS(base::Token token, StreamPtr plain, std::string serverName,
                                       bool insecureSkipVerify);

/// How long one address may try before the next one starts too (RFC 8305).
inline constexpr Clock::duration kConnectAttemptDelay = std::chrono::milliseconds(250);

}  // namespace korbo::net
