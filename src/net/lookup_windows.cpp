#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/lookup_os.h"

namespace korbo::net {

// The narrow-character text, whatever UNICODE says.
std::string lookupFailureText(int code) { return ::gai_strerrorA(code); }

}  // namespace korbo::net
