#pragma once

// Many routers at once, from text the user pastes: one router per line.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace korbo::config {

/// One router read from a line of pasted text.
struct ImportLine {
  int line = 0;         // 1-based line number in the text
  Router router;        // NormalizeEntry'd
  std::string problem;  // the messages of what is wrong, joined; empty when it may be added

  friend bool operator==(const ImportLine&, const ImportLine&) = default;
};

/// Reads `text` as one router per line: "address[:port]" or
/// "name,address[:port]" (a name holding a comma is written in double quotes,
/// a quote inside them doubled). Blank lines and lines starting with "#" are
/// skipped; blanks around fields are trimmed. Each router takes Username,
/// Password, UseTLS and InsecureSkipVerify from `common` and the default port
/// unless its address names one; it is checked with CheckEntry against
/// `existing` and the lines before it, so a router pasted twice shows a
/// problem on its second line. Pure; never fails.
std::vector<ImportLine> ParseImport(std::string_view text, const Router& common,
                                    const std::vector<Router>& existing);

}  // namespace korbo::config
