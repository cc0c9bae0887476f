/*
 * Takes apart and checks network addresses and cleans slash-separated paths, working on the text
 * alone without looking up names or touching the disk. CheckListenAddress splits with
 * SplitHostPort, reads the port with DecimalPort and then checks the range, which DecimalPort
 * leaves to its caller. CleanPath is independent of these.
 */
#include "config/hostport.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "config/config.h"

namespace korbo::config {

std::optional<HostPort> SplitHostPort(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;  // missing port
  size_t j = 0, k = 0;
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // The closing bracket must sit right before the last colon.
    if (end + 1 != i) return std::nullopt;
    // In [::1]:80, end is 4 and i is 5, so the host is the 3 characters from index 1.
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // too many colons
  }
  // A matched pair of brackets lies before j and k, so what is found from there on is stray, as in
  // a[b:80.
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(hp.substr(i + 1))};
}

std::optional<int> DecimalPort(std::string_view port) {
  // Five digits give at most 99999, so n cannot overflow.
  if (port.empty() || port.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

base::Error CheckListenAddress(std::string_view address) {
  auto hp = SplitHostPort(address);
  const std::optional<int> port = hp ? DecimalPort(hp->port) : std::nullopt;
  if (!hp || hp->host.empty() || !port) {
    return base::Errorf("{} is not ADDRESS:PORT (for example 127.0.0.1:9436)",
                        base::Quote(address));
  }
  if (*port > kMaxPort) {
    return base::Errorf("{}: port {} is out of range", base::Quote(address), hp->port);
  }
  return {};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view elem = path.substr(pos, next - pos);
    pos = next + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // a/../../b becomes ../b: the first .. removes a, the second finds nothing to remove and is
      // kept. In /../b it is dropped, since nothing lies above the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t n = 0; n < parts.size(); ++n) {
    if (n > 0) out += '/';
    out += parts[n];
  }
  // A relative path such as a/.. leaves no parts at all.
  if (out.empty()) return ".";
  return out;
}

}  // namespace korbo::config
