/*
 * Words a getaddrinfo error through gai_strerror, copied into an owned string.
 */
#include <netdb.h>

#include "net/lookup_os.h"

namespace korbo::net {

std::string lookupFailureText(int code) { return ::gai_strerror(code); }

}  // namespace korbo::net
