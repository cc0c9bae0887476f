// Reads routers.json from arbitrary text, as a hand edit may leave it. What
// is read must survive being written and read again unchanged, and each
// router's derived forms (name shown, endpoint, key, checks) must hold
// together. The same text is also pasted into the import, which reads it as
// one router per line, against the routers just read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "config/entry.h"
#include "config/import.h"
#include "config/json.h"

#include "check.h"

using korbo::config::CheckEntry;
using korbo::config::ImportLine;
using korbo::config::NormalizeEntry;
using korbo::config::Router;

using korbo::fuzz::check;

namespace {

bool validUtf8(const Router& r) {
  using korbo::base::IsValidUtf8;
  return IsValidUtf8(r.Name) && IsValidUtf8(r.Address) && IsValidUtf8(r.Username) &&
         IsValidUtf8(r.Password);
}

void checkRouter(const Router& r, const std::vector<Router>& all, size_t self) {
  check(!r.DisplayName().empty());
  const int64_t port = r.EffectivePort();
  check(port > 0);
  const std::string endpoint = r.Endpoint();
  check(endpoint.size() > 1 && endpoint.find(':') != std::string::npos);
  check(r.Key().find('@') != std::string::npos);
  const bool valid = !r.Validate();
  check(valid == (!korbo::base::TrimSpace(r.Address).empty() && r.Port >= 0 && r.Port <= 65535));
  // What the window accepts as it stands is what loading accepts.
  if (CheckEntry(r, all, self).empty()) check(!NormalizeEntry(r).Validate());
}

void checkImport(std::string_view text, const std::vector<Router>& existing) {
  Router common;
  common.Username = " admin ";
  common.Password = " pw ";
  common.UseTLS = true;
  const auto lines = korbo::config::ParseImport(text, common, existing);
  std::set<std::string> keys;
  for (const Router& r : existing) keys.insert(r.Key());
  const size_t lineCount = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  int last = 0;
  for (const ImportLine& l : lines) {
    check(l.line > last && static_cast<size_t>(l.line) <= lineCount);
    last = l.line;
    check(NormalizeEntry(l.router) == l.router);
    check(l.router.Username == "admin" && l.router.Password == " pw " && l.router.UseTLS);
    check(l.router.Port == 0);
    if (!l.problem.empty()) continue;
    check(CheckEntry(l.router, {}, std::nullopt).empty());
    check(!l.router.Validate());
    // A router already there, or pasted twice, is never added again.
    check(keys.insert(l.router.Key()).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto routers = korbo::config::DecodeRouters(text);
  if (routers.err) {
    check(!routers.err.Text().empty());
    check(routers.value.empty());
    checkImport(text, {});
    return 0;
  }
  // Checking an entry is linear in the list; a few entries cover it.
  for (size_t i = 0; i < routers.value.size() && i < 64; ++i) {
    checkRouter(routers.value[i], routers.value, i);
  }
  for (const Router& r : routers.value) check(validUtf8(r));
  auto written = korbo::config::EncodeRouters(routers.value);
  check(!written.err && korbo::base::IsValidUtf8(written.value));
  auto back = korbo::config::DecodeRouters(written.value);
  check(!back.err && back.value == routers.value);
  auto again = korbo::config::EncodeRouters(back.value);
  check(!again.err && again.value == written.value);
  checkImport(text, routers.value);
  return 0;
}
