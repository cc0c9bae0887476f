#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "config/config.h"

namespace korbo::config {

/// The written form of settings.json: two-space indentation, members in
/// field order, and a final line feed. Strings are UTF-8 as given; only the
/// quote, the backslash and control characters (below U+0020) are escaped.
base::Result<std::string> EncodeSettings(const Settings& s);
/// The written form of a router list (routers.json, routers.example.json).
base::Result<std::string> EncodeRouters(const std::vector<Router>& routers);

/// Decodes `text` over `*s`: exactly one JSON value, keys matched without
/// regard to case, unknown keys ignored, null members leave their field.
/// On failure returns a plain reader's message ("line 3, column 5: ...",
/// "theme: expected a string, not 5") and `*s` may be partly changed.
base::Error DecodeSettings(std::string_view text, Settings* s);
/// Decodes a JSON array of routers; null is an empty list. A name, address
/// or user name over its bound (kMaxNameLength, ...) fails:
/// "router 2, name: longer than 255 characters". A router's "maintenance"
/// is a list of {"days": [...], "from": "HH:MM", "to": "HH:MM"} ("days"
/// absent: every day), its errors named by the router: "router "A":
/// maintenance[1].days: unknown day "fri2"", "... .from: expected a time as
/// HH:MM, not "25:00"", "...[1]: from and to are the same time",
/// "router "A": maintenance: more than 32 windows".
base::Result<std::vector<Router>> DecodeRouters(std::string_view text);

}  // namespace korbo::config
