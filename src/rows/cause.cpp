/*
 * Turns the error of a failed check into one Cause, and a Cause into texts for the user. CauseOf
 * asks the error for one kind after another and the first match wins, so the order of its tests
 * decides the result when an error carries several kinds. Explain and Reason then depend on the
 * Cause alone, and a new Cause needs a case in both.
 */
#include "rows/cause.h"

#include <asio/error.hpp>

#include <system_error>

#include "net/conn.h"
#include "routerosapi/client.h"

namespace korbo::rows {

Cause CauseOf(const base::Error& err) {
  if (!err) return Cause::kNone;
  // A proxy that fails wraps its own socket kinds, which are not the router's.
  if (const auto* proxy = err.As<net::ProxyFailure>()) {
    // Each branch returns, so a proxy failure never reaches the tests below; a refused connection
    // to the proxy would otherwise count as the router's closed port.
    switch (proxy->What) {
      case net::ProxyFailure::Kind::kLoginRefused:
        return Cause::kProxyLogin;
      case net::ProxyFailure::Kind::kUnreachable:
        return Cause::kProxyUnreachable;
      case net::ProxyFailure::Kind::kOther:
        return Cause::kOther;
    }
    return Cause::kOther;
  }
  // The login attaches this kind when a trap answers it. A trap on a later command, such as
  // reading the system resource, ends as kOther.
  if (err.As<routerosapi::LoginRefused>() != nullptr) return Cause::kLogin;
  if (const auto* cert = err.As<net::CertificateError>()) {
    return cert->NameMismatch() ? Cause::kWrongHostName : Cause::kUntrustedCertificate;
  }
  // Before the time-out: a TLS handshake left unanswered ends at the deadline.
  if (err.As<net::NotTLS>() != nullptr) return Cause::kTlsToPlainPort;
  // Also before the time-out: a TLS port may send an alert record and then wait, so that the read
  // runs on to its deadline.
  if (err.As<routerosapi::NotPlainAPI>() != nullptr) return Cause::kPlainToTlsPort;
  if (err.As<net::NameNotFound>() != nullptr) return Cause::kNameNotFound;
  // Before the time-out: a name server silent until the deadline ends there.
  if (err.As<net::NameServerFailure>() != nullptr) return Cause::kNameServer;
  // A system code not listed here, such as a connection reset, falls through to the sentinels
  // below and ends as kOther.
  if (const auto* ec = err.As<std::error_code>()) {
    if (*ec == asio::error::connection_refused) return Cause::kRefused;
    if (*ec == asio::error::timed_out) return Cause::kTimeout;
    if (*ec == asio::error::network_unreachable || *ec == asio::error::network_down) {
      return Cause::kNetworkDown;
    }
  }
  // A time-out can also arrive as one of these sentinels instead of a system code. Cancellation is
  // neither, so kCanceled gives kOther.
  if (err.Is(net::kTimeout) || err.Is(base::kDeadlineExceeded)) return Cause::kTimeout;
  return Cause::kOther;
}

// kRefused and kTimeout are not among these: a closed port behind a working proxy gives kRefused,
// which does concern the router.
bool AboveTheRouter(Cause cause) {
  return cause == Cause::kProxyLogin || cause == Cause::kProxyUnreachable ||
         cause == Cause::kNameServer || cause == Cause::kNetworkDown;
}

// The views returned here and by Reason point to string literals, so they stay valid for the whole
// run.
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
    case Cause::kProxyLogin:
      return "The SOCKS5 proxy did not accept the login: check the proxy's user name and "
             "password in the settings.";
    case Cause::kProxyUnreachable:
      return "The SOCKS5 proxy could not be reached: it is down, or its address in the settings "
             "is wrong.";
    case Cause::kNameServer:
      return "The name server did not answer, so the router's name could not be looked up.";
    case Cause::kNetworkDown:
      return "This computer has no network connection to the router.";
  }
  // Reached only by a value outside the enumerators. Without a default label, the compiler can
  // warn when a new Cause has no case.
  return {};
}

std::string_view Reason(Cause cause) {
  // One short text per cause: the table's Reason column shows these.
  switch (cause) {
    case Cause::kNone:
      return {};
    case Cause::kLogin:
      return "Wrong password";
    case Cause::kRefused:
      return "Port closed";
    case Cause::kTimeout:
      return "Timed out";
    case Cause::kNameNotFound:
      return "Unknown host name";
    case Cause::kUntrustedCertificate:
      return "Certificate not trusted";
    case Cause::kWrongHostName:
      return "Certificate for another host";
    case Cause::kTlsToPlainPort:
      return "TLS to a plain port";
    case Cause::kPlainToTlsPort:
      return "Plain API to a TLS port";
    case Cause::kProxyLogin:
      return "Proxy login failed";
    case Cause::kProxyUnreachable:
      return "Proxy unreachable";
    case Cause::kNameServer:
      return "Name server not answering";
    case Cause::kNetworkDown:
      return "Network down";
    // Unlike Explain, this gives kOther a text, so only kNone leaves the cell empty.
    case Cause::kOther:
      return "Other error";
  }
  return {};
}

}  // namespace korbo::rows
