/*
 * Joins a directory and a name with a slash; an empty directory adds none, which would make the
 * name absolute.
 */
#include <string>

#include "config/hostport.h"

namespace korbo::config {

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

}  // namespace korbo::config
