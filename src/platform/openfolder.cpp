#include "platform/openfolder.h"

#include <vector>

namespace korbo::platform {

base::Error OpenFolder(const std::string& path) {
  return openFolder(path, platformCandidates,
                    [](const std::string& name, const std::vector<std::string>& args) {
                      return runCommand(name, args);
                    });
}

base::Error openFolder(const std::string& path, const CandidatesFunc& candidates,
                       const RunFunc& run) {
  // Only a truly empty path is refused: blanks may be part of a real name.
  if (path.empty()) return base::Errorf("platform: folder path is empty");
  std::vector<command> list = candidates ? candidates(path) : std::vector<command>{};
  if (list.empty()) {
    return base::Errorf("platform: opening a folder is not supported on {}", osName());
  }
  std::vector<base::Error> failures;
  for (const command& c : list) {
    base::Error err = run(c.name, c.args);
    if (!err) return {};
    failures.push_back(base::Wrapf(err, "{}: {}", c.name, err));
  }
  std::string joined;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += failures[i].Text();
  }
  // The first failure is kept as the cause so callers can still inspect it.
  return base::Wrapf(failures.front(), "platform: cannot open {}: {}", path, joined);
}

}  // namespace korbo::platform
