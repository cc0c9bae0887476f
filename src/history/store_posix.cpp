// Where the history lives on POSIX systems: the XDG state directory, for
// data that outlives a run but is no document of the user's.
#include <cstdlib>
#include <string>
#include <string_view>

#include "history/store.h"

namespace korbo::history {

base::Result<std::string> DefaultPath() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // A relative $XDG_STATE_HOME is invalid by the base-directory rules.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/korbo/history.sqlite3";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return base::Errorf("history: neither $XDG_STATE_HOME nor $HOME are defined");
  }
  return std::string(home) + "/.local/state/korbo/history.sqlite3";
}

}  // namespace korbo::history
