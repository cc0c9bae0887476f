// The system's name lookup: the one call of the core that Asio does not
// make for it (its resolver would need an I/O thread per lookup, or word the
// failures differently from the system's own texts).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>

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
#ifdef _WIN32
    out.failure = ::gai_strerrorA(rc);
#else
    out.failure = ::gai_strerror(rc);
#endif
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
