/*
 * Cuts a thread's name to 15 bytes before the system-specific call.
 */
#include "base/thread_name.h"

#include <string>

#include "base/thread_name_os.h"

namespace korbo::base {

void NameThisThread(std::string_view name) {
  std::string cut(name.substr(0, 15));
  setThisThreadName(cut);
}

}  // namespace korbo::base
