#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/token.h"
#include "net/stream.h"

namespace korbo::proxy {

/// A SOCKS5 client (RFC 1928, username/password of RFC 1929) that opens TCP
/// connections through one proxy. It keeps no state between calls: each Dial
/// opens its own connection to the proxy, so one client may be used from
/// many coroutines at once.
class Socks5Client {
 public:
  struct Credentials {
    std::string Username;
    std::string Password;  // never logged, never part of an error text
  };

  /// `proxyAddress` is the proxy's "host:port"; without credentials only the
  /// method that needs no authentication is offered.
  Socks5Client(std::string proxyAddress, std::optional<Credentials> credentials);

  /// Connects to `address` ("host:port") through the proxy, on the calling
  /// coroutine's strand. IP literals are sent as addresses, any other host as
  /// a name for the proxy to resolve. The token's deadline bounds the whole
  /// exchange and its cancellation ends it at once. On failure the proxy
  /// connection is closed and the error (prefixed "socks5: ") names the step
  /// and cause; when the token ended it wraps the token's error. Failures of
  /// the proxy itself (connecting to it, greeting, authentication) carry
  /// net::ProxyFailure, whose What is kUnreachable when the proxy cannot be
  /// connected to and kLoginRefused when it takes no login of ours; a target
  /// that the proxy reports unreachable or refusing carries the matching
  /// std::error_code. The client must outlive the task; its arguments are
  /// copied.
  net::Task<base::Result<net::StreamPtr>> Dial(base::Token token, std::string network,
                                               std::string address) const;

 private:
  /// `err` wrapped with net::ViaProxy when it is the proxy's own failure.
  base::Error viaProxy(base::Error err) const;
  net::Task<base::Error> handshake(const base::Token& token, net::Stream& conn,
                                   const std::string& address) const;

  std::string proxyAddress_;
  std::optional<Credentials> credentials_;
};

}  // namespace korbo::proxy
