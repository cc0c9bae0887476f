// The system's name lookup: the one call of the core that Asio does not
// make for it (its resolver would need an I/O thread per lookup, or word the
// failures differently from the system's own texts).
#include <asio/detail/socket_types.hpp>  // getaddrinfo: the system's socket headers
#include <cstring>

#include "net/lookup_os.h"
#include "net/resolver.h"

namespace korbo::net {

Lookup SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  Lookup out;
  if (rc != 0) {
    // A name that does not exist, as opposed to a name server that failed
    // or did not answer (EAI_AGAIN, EAI_FAIL).
    out.notFound = rc == EAI_NONAME;
#ifdef EAI_NODATA
    out.notFound = out.notFound || rc == EAI_NODATA;
#endif
    out.failure = lookupFailureText(rc);
    return out;
  }
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Endpoint e;
    if (ai->ai_addrlen > e.capacity()) continue;
    std::memcpy(e.data(), ai->ai_addr, ai->ai_addrlen);
    out.endpoints.push_back(e);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace korbo::net
