#include "base/thread_name_os.h"

namespace korbo::base {

// Windows threads keep no name here.
void setThisThreadName(const std::string&) {}

}  // namespace korbo::base
