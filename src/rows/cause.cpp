#include "rows/cause.h"

#include <asio/error.hpp>

#include <system_error>

#include "net/conn.h"
#include "routerosapi/client.h"

namespace korbo::rows {

Cause CauseOf(const base::Error& err) {
  if (!err) return Cause::kNone;
  // A proxy that fails wraps its own socket kinds, which are not the router's.
  if (err.As<net::ProxyFailure>() != nullptr) return Cause::kOther;
  if (err.As<routerosapi::LoginRefused>() != nullptr) return Cause::kLogin;
  if (const auto* cert = err.As<net::CertificateError>()) {
    return cert->NameMismatch() ? Cause::kWrongHostName : Cause::kUntrustedCertificate;
  }
  // Before the time-out: a TLS handshake left unanswered ends at the deadline.
  if (err.As<net::NotTLS>() != nullptr) return Cause::kTlsToPlainPort;
  if (err.As<routerosapi::NotPlainAPI>() != nullptr) return Cause::kPlainToTlsPort;
  if (err.As<net::NameNotFound>() != nullptr) return Cause::kNameNotFound;
  if (const auto* ec = err.As<std::error_code>()) {
    if (*ec == asio::error::connection_refused) return Cause::kRefused;
    if (*ec == asio::error::timed_out) return Cause::kTimeout;
  }
  if (err.Is(net::kTimeout) || err.Is(base::kDeadlineExceeded)) return Cause::kTimeout;
  return Cause::kOther;
}

std::string_view Explain(Cause cause) {
  switch (cause) {
    case Cause::kNone:
    case Cause::kOther:
      return {};
    case Cause::kLogin:
      return "The user name or password is wrong.";
    case Cause::kRefused:
      return "Nothing accepts connections on that port: the API service is off, or a firewall "
             "rejects the connection.";
    case Cause::kTimeout:
      return "The router did not answer in time: it is down, or a firewall drops the connection.";
    case Cause::kNameNotFound:
      return "The router's name was not found.";
    case Cause::kUntrustedCertificate:
      return "The router's certificate is not trusted.";
    case Cause::kWrongHostName:
      return "The router's certificate is for another host name.";
    case Cause::kTlsToPlainPort:
      return "The router does not speak TLS on this port: turn TLS off, or use the api-ssl port "
             "(8729).";
    case Cause::kPlainToTlsPort:
      return "This port expects TLS: turn TLS on, or use the plain API port (8728).";
  }
  return {};
}

}  // namespace korbo::rows
