#pragma once

#include "base/error.h"
#include "config/config.h"
#include "net/stream.h"

namespace korbo::proxy {

/// The dial function for router connections under `proxy`: empty when no
/// proxy is set (connections are direct), else one that connects through the
/// SOCKS5 proxy at proxy.Endpoint(), with the trimmed user name and the
/// stored password when a user name is set. The function holds its own copy
/// of the settings and may be called from many coroutines at once.
net::DialFunc Dialer(const config::Proxy& proxy);

/// A dial function that opens nothing and fails every call at once with
/// "proxy: " and the text of `cause`, which stays reachable as the cause.
net::DialFunc refused(base::Error cause);

}  // namespace korbo::proxy
