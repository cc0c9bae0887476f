/*
 * Turns the history's values into text for failed assertions, which would otherwise show raw
 * bytes. The overloads must stay in the namespace of their types, and a test has to include them
 * before it compares such values.
 */
#pragma once

// Readable gtest output for the history's values (found by argument lookup).

#include <ostream>

#include "history/history.h"

namespace korbo::history {

inline void PrintTo(State s, std::ostream* os) { *os << StateName(s); }

inline void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.At << ", " << (e.From ? StateName(*e.From) : "none") << " -> " << StateName(e.To)
      << ", \"" << e.Error << "\"}";
}

// The first six values come in the order in which the tests' brace lists give them.
inline void PrintTo(const Sample& s, std::ostream* os) {
  *os << "{bucket " << s.Bucket << ", " << s.Checks << " checks, " << s.Failures << " failed, min "
      << s.MinMicros << ", sum " << s.SumMicros << ", max " << s.MaxMicros;
  // Sum and count are shown rather than the mean, since equality compares those: 30/2 and 15/1
  // differ.
  if (s.CPUChecks > 0) *os << ", cpu " << s.CPUSum << "/" << s.CPUChecks;
  if (s.MemoryChecks > 0) *os << ", memory " << s.MemorySum << "/" << s.MemoryChecks;
  if (s.HottestC) *os << ", hottest " << *s.HottestC << " °C";
  *os << "}";
}

inline void PrintTo(const Known& k, std::ostream* os) {
  *os << "{" << StateName(k.Status) << " since " << k.Since << ", online " << k.LastOnline << "}";
}

}  // namespace korbo::history
