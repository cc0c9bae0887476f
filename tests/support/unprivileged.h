#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korbo::testing {

/// The user id that RunUnprivileged switches to ("nobody").
inline constexpr unsigned kNobodyUid = 65534;

/// Runs `fn` where file permission bits apply: directly when the process is
/// not root, otherwise in a forked child that first drops to kNobodyUid
/// (root ignores permission bits). Returns what `fn` returned, or nothing
/// when the child could not run or died. `fn` must not touch gtest state;
/// it reports through its result.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& fn);

/// True when RunUnprivileged forks and drops privileges.
bool RunningAsRoot();

}  // namespace korbo::testing
