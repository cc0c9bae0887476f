#include "base/thread_name.h"

#include <string>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace korbo::base {

void NameThisThread(std::string_view name) {
  std::string cut(name.substr(0, 15));
#if defined(__linux__)
  pthread_setname_np(pthread_self(), cut.c_str());
#elif defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#else
  (void)cut;
#endif
}

}  // namespace korbo::base
