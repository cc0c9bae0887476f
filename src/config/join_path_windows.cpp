#include <filesystem>

#include "config/hostport.h"

namespace korbo::config {

// Either separator, and drive letters, as the system reads them.
std::string JoinPath(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).lexically_normal().string();
}

}  // namespace korbo::config
