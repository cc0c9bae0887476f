#pragma once

#include <cstdlib>

namespace korbo::fuzz {

// A property that does not hold ends the run; libFuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace korbo::fuzz
