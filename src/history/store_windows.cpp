// Where the history lives on Windows: the local (not roaming) application
// data, since the file is large and of no use on another machine.
#include <cstdlib>
#include <string>

#include "history/store.h"

namespace korbo::history {

base::Result<std::string> DefaultPath() {
  const char* dir = std::getenv("LOCALAPPDATA");
  if (dir == nullptr || dir[0] == '\0') {
    return base::Errorf("history: %LocalAppData% is not defined");
  }
  return std::string(dir) + "\\korbo\\history.sqlite3";
}

}  // namespace korbo::history
