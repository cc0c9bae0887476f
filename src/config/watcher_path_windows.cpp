/*
 * Joins a file name to the watched directory with a backslash.
 */
#include "config/watcher.h"

namespace korbo::config {

std::string Watcher::filePath(const std::string& name) const { return dir_ + "\\" + name; }

}  // namespace korbo::config
