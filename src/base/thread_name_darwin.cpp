#include <pthread.h>

#include "base/thread_name_os.h"

namespace korbo::base {

// macOS names only the calling thread.
void setThisThreadName(const std::string& name) { pthread_setname_np(name.c_str()); }

}  // namespace korbo::base
