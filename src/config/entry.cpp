#include "config/entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "config/hostport.h"

namespace korbo::config {

Router NormalizeEntry(Router r) {
  r.Name = std::string(base::TrimSpace(r.Name));
  r.Address = std::string(base::TrimSpace(r.Address));
  r.Username = std::string(base::TrimSpace(r.Username));
  r.Parent = std::string(base::TrimSpace(r.Parent));
  return r;
}

namespace {

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool hasSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
}

// Why the address cannot be dialled as written, or nothing. The reader takes
// any text; the window catches what could never connect.
std::optional<std::string> addressProblem(std::string_view a) {
  if (a.empty()) return "The address is empty.";
  if (hasSpace(a)) return "The address cannot contain spaces.";
  const size_t colons = static_cast<size_t>(std::count(a.begin(), a.end(), ':'));
  if (a.front() == '[' || a.find(']') != std::string_view::npos) {
    if (a.front() == '[' && a.back() == ']' && a.size() > 2) return std::nullopt;  // "[fe80::1]"
    auto hp = SplitHostPort(a);
    if (!hp || hp->host.empty()) {
      return "Write an IPv6 address as fe80::1, or with a port as [fe80::1]:8728.";
    }
    if (!isDigits(hp->port)) return "The port after the address must be a number.";
  } else if (colons == 1) {
    auto hp = SplitHostPort(a);
    if (!hp || hp->host.empty()) return "The address has a port but no host.";
    if (!isDigits(hp->port)) return "The port after the address must be a number.";
  } else {
    return std::nullopt;  // a host name, IPv4 address or bare IPv6 address
  }
  auto hp = SplitHostPort(a);
  const std::string& port = hp->port;
  if (port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > static_cast<int>(kMaxPort)) {
    return fmt::format("The port after the address must be 1 to {}.", kMaxPort);
  }
  return std::nullopt;
}

}  // namespace

std::vector<EntryProblem> CheckEntry(const Router& entry, const std::vector<Router>& routers,
                                     std::optional<size_t> self) {
  const Router r = NormalizeEntry(entry);
  std::vector<EntryProblem> out;
  auto tooLong = [&](EntryProblem::Field field, const char* what, const std::string& value,
                     size_t max) {
    if (base::CodePointCount(value) <= max) return false;
    out.push_back({field, fmt::format("The {} is longer than {} characters.", what, max)});
    return true;
  };
  const bool longName = tooLong(EntryProblem::kName, "name", r.Name, kMaxNameLength);
  for (size_t i = 0; !longName && i < routers.size(); ++i) {
    if (self && *self == i) continue;
    if (routers[i].Key() == r.Key()) {
      out.push_back({EntryProblem::kName,
                     fmt::format("Router {} has the same name and address; give this one "
                                 "another name.",
                                 base::Quote(routers[i].DisplayName()))});
      break;
    }
  }
  if (self && *self < routers.size()) {
    // Renamed: the routers that name it as their parent would name nobody.
    const std::string_view was = base::TrimSpace(routers[*self].Name);
    size_t children = 0;
    for (const Router& other : routers) {
      children += !was.empty() && was != r.Name && base::TrimSpace(other.Parent) == was;
    }
    if (children > 0) {
      out.push_back(
          {EntryProblem::kName,
           fmt::format("{} {} this router as parent: change {} parent first.",
                       children == 1 ? "1 router" : fmt::format("{} routers", children),
                       children == 1 ? "names" : "name", children == 1 ? "its" : "their")});
    }
  }
  if (!tooLong(EntryProblem::kAddress, "address", r.Address, kMaxAddressLength)) {
    if (auto why = addressProblem(r.Address)) out.push_back({EntryProblem::kAddress, *why});
  }
  if (r.Port < 0 || r.Port > kMaxPort) {
    out.push_back({EntryProblem::kPort, fmt::format("The port must be 0 (the default) to {}.",
                                                    kMaxPort)});
  }
  tooLong(EntryProblem::kUsername, "user name", r.Username, kMaxUsernameLength);
  if (!r.Parent.empty()) {
    bool known = false;
    for (size_t i = 0; i < routers.size() && !known; ++i) {
      known = !(self && *self == i) && base::TrimSpace(routers[i].Name) == r.Parent;
    }
    // Up the parents from the one chosen: back at this router is a loop.
    bool loop = false;
    std::string_view at = r.Parent;
    for (size_t steps = 0; known && !loop && !at.empty() && steps <= routers.size(); ++steps) {
      loop = at == r.Name;
      std::string_view next;
      for (size_t i = 0; i < routers.size(); ++i) {
        if (!(self && *self == i) && base::TrimSpace(routers[i].Name) == at) {
          next = base::TrimSpace(routers[i].Parent);
          break;
        }
      }
      at = next;
    }
    if (!known) {
      out.push_back({EntryProblem::kParent,
                     fmt::format("No other router is named {}.", base::Quote(r.Parent))});
    } else if (loop) {
      out.push_back({EntryProblem::kParent,
                     fmt::format("This parent would make a loop: {} leads back to this router.",
                                 base::Quote(r.Parent))});
    }
  }
  return out;
}

}  // namespace korbo::config
