#include "net/conn.h"

namespace korbo::net {

const base::Error kTimeout = base::Error::New("i/o timeout");
const base::Error kClosed = base::Error::New("use of closed network connection");

}  // namespace korbo::net
