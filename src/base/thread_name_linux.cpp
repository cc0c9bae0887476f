/*
 * Names the calling thread through pthread, from a NUL-terminated string.
 */
#include <pthread.h>

#include "base/thread_name_os.h"

namespace korbo::base {

void setThisThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace korbo::base
