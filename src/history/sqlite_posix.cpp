#include "history/sqlite_os.h"

namespace korbo::history::sql {

// SQLite's Unix layer records errno itself.
int errnoOfSystemError(int code) { return code; }

}  // namespace korbo::history::sql
