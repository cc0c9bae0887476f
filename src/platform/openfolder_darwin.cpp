/*
 * Gives openFolder one candidate, `open`, with the path as its sole argument.
 */
#include "platform/openfolder.h"

namespace korbo::platform {

std::vector<command> platformCandidates(const std::string& path) { return {{"open", {path}}}; }

std::string osName() { return "darwin"; }

}  // namespace korbo::platform
