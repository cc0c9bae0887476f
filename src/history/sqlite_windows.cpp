#include <winerror.h>

#include <cerrno>

#include "history/sqlite_os.h"

namespace korbo::history::sql {

// SQLite's Windows layer records GetLastError() codes, whose numbers mean
// other things as errno values.
int errnoOfSystemError(int code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return 0;  // unknown
  }
}

}  // namespace korbo::history::sql
