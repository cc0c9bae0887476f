#include "mikrotik/mikrotik.h"

#include <map>
#include <optional>
#include <vector>

#include "routerosapi/client.h"

namespace korbo::mikrotik {

namespace {

using routerosapi::Sentence;

// The first "!re" reply, if there is one.
std::optional<Sentence> firstReply(const std::vector<Sentence>& replies) {
  for (const auto& s : replies) {
    if (s.Is("!re")) return s;
  }
  return std::nullopt;
}

std::string valueOf(const std::map<std::string, std::string>& attrs, const std::string& key) {
  auto it = attrs.find(key);
  return it == attrs.end() ? std::string() : it->second;
}

// Closes the client on every way out of Fetch; the close error is of no use
// to the caller, who already has the facts or a better error.
struct closer {
  routerosapi::Client* client;
  ~closer() { (void)client->Close(); }
};

}  // namespace

std::string DeviceInfo::DisplayModel() const { return Model.empty() ? BoardName : Model; }

base::Result<DeviceInfo> Fetch(const base::Token& token, const config::Router& router,
                               std::chrono::nanoseconds timeout, const net::DialFunc& dial) {
  routerosapi::DialOptions opts;
  opts.Address = router.Endpoint();
  opts.Username = router.Username;
  opts.Password = router.Password;
  opts.UseTLS = router.UseTLS;
  opts.InsecureSkipVerify = router.InsecureSkipVerify;
  opts.Timeout = timeout;
  opts.Dial = dial;

  const std::string name = router.DisplayName();
  auto dialed = routerosapi::Dial(token, opts);
  if (dialed.err) {
    return base::Wrapf(dialed.err, "mikrotik: connect to {}: {}", name, dialed.err);
  }
  std::unique_ptr<routerosapi::Client> client = std::move(dialed.value);
  closer close{client.get()};

  DeviceInfo info;
  auto resource = client->Run(token, "/system/resource/print");
  if (resource.err) {
    return base::Wrapf(resource.err, "mikrotik: read system resource of {}: {}", name,
                       resource.err);
  }
  if (auto re = firstReply(resource.value)) {
    auto attrs = re->Attrs();
    info.Version = valueOf(attrs, "version");
    info.BoardName = valueOf(attrs, "board-name");
    info.Architecture = valueOf(attrs, "architecture-name");
    info.Uptime = valueOf(attrs, "uptime");
    info.CPU = valueOf(attrs, "cpu");
  }

  auto identity = client->Run(token, "/system/identity/print");
  if (identity.err) {
    return base::Wrapf(identity.err, "mikrotik: read system identity of {}: {}", name,
                       identity.err);
  }
  if (auto re = firstReply(identity.value)) info.Identity = re->Attr("name").first;

  auto board = client->Run(token, "/system/routerboard/print");
  if (board.err) {
    // A device without a routerboard menu (CHR, x86) refuses the command.
    if (board.err.As<routerosapi::TrapError>() == nullptr) {
      return base::Wrapf(board.err, "mikrotik: read routerboard information of {}: {}", name,
                         board.err);
    }
  } else if (auto re = firstReply(board.value)) {
    auto attrs = re->Attrs();
    info.Model = valueOf(attrs, "model");
    info.CurrentFirmware = valueOf(attrs, "current-firmware");
    info.UpgradeFirmware = valueOf(attrs, "upgrade-firmware");
  }
  return info;
}

}  // namespace korbo::mikrotik
