#pragma once

#include <string>
#include <system_error>

#include "base/error.h"
#include "base/token.h"

namespace korbo::net {

using base::Clock;

/// The connection's own time-out error ("i/o timeout"): a read or write that
/// its deadline stopped. Callers test err.Is(kTimeout).
extern const base::Error kTimeout;
/// An operation on a connection after Close ("use of closed network connection").
extern const base::Error kClosed;

// What kind of failure an error is, kept beside its text (which stays as it
// is) for callers that explain failures: err.As<T>() finds them anywhere in
// the chain. A socket's own failure carries its std::error_code as payload
// ("connection refused": asio::error::connection_refused).

/// A host name the name service says does not exist, or has no address.
struct NameNotFound {
  std::string Host;
};

/// A name lookup that the name service did not answer: it failed for the
/// time being (EAI_AGAIN, EAI_FAIL) or hung until the deadline. Unlike
/// NameNotFound, this says nothing of the name.
struct NameServerFailure {
  std::string Host;
};

/// Wraps a ProxyFailure with the proxy's endpoint ("10.0.0.5:1080", never
/// its login), so that an alert can say which proxy failed.
struct ViaProxy {
  std::string Address;
};

/// A peer certificate that failed verification: OpenSSL's verify result
/// (X509_V_ERR_...).
struct CertificateError {
  long VerifyResult = 0;
  /// True when the certificate is good but names another host (or IP).
  bool NameMismatch() const;
};

/// A TLS handshake that the peer did not answer as a TLS server: silent
/// until the deadline, closed (or reset) before sending a byte, or sending
/// bytes that are not a TLS record. Whoever accepts the connection and then
/// does this is most likely not speaking TLS on that port.
struct NotTLS {
  enum class Seen { kNothing, kClosed, kOtherBytes };
  Seen What = Seen::kNothing;
};

/// Marks the failure of a proxy on the way (unreachable, refusing, not
/// speaking its protocol): the kinds it wraps are the proxy's, not the
/// router's. `What` tells the failures a user fixes differently apart.
struct ProxyFailure {
  enum class Kind {
    kOther,         // the proxy broke off or does not speak its protocol
    kUnreachable,   // no connection to the proxy itself
    kLoginRefused,  // the proxy wants a login: ours was refused, or none is set
  };
  Kind What = Kind::kOther;
};

/// A system error's message with its first letter in lower case, as error
/// texts of this program read ("connection refused").
std::string SystemMessage(const std::error_code& ec);

}  // namespace korbo::net
