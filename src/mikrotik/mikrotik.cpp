#include "mikrotik/mikrotik.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "routerosapi/client.h"

namespace korbo::mikrotik {

namespace {

using routerosapi::Sentence;

// The first "!re" reply, if there is one.
const Sentence* firstReply(const std::vector<Sentence>& replies) {
  for (const auto& s : replies) {
    if (s.Is("!re")) return &s;
  }
  return nullptr;
}

// Copies the named attributes of `s` into their fields in one pass; a
// repeated attribute gives its last value, as Sentence::Attrs does.
void readFields(const Sentence& s,
                std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
  s.ForEachAttr([&](std::string_view key, std::string_view value) {
    for (const auto& [name, field] : fields) {
      if (key == name) field->assign(value);
    }
  });
}

// Closes the client on every way out of Fetch; the close error is of no use
// to the caller, who already has the facts or a better error.
struct closer {
  routerosapi::Client* client;
  ~closer() { (void)client->Close(); }
};

}  // namespace

std::string DeviceInfo::DisplayModel() const { return Model.empty() ? BoardName : Model; }

net::Task<base::Result<DeviceInfo>> Fetch(base::Token token, config::Router router,
                                          std::chrono::nanoseconds timeout, net::DialFunc dial) {
  routerosapi::DialOptions opts;
  opts.Address = router.Endpoint();
  opts.Username = router.Username;
  opts.Password = router.Password;
  opts.UseTLS = router.UseTLS;
  opts.InsecureSkipVerify = router.InsecureSkipVerify;
  opts.Timeout = timeout;
  opts.Dial = std::move(dial);

  const std::string name = router.DisplayName();
  auto dialed = co_await routerosapi::Dial(token, std::move(opts));
  if (dialed.err) {
    co_return base::Wrapf(dialed.err, "mikrotik: connect to {}: {}", name, dialed.err);
  }
  std::unique_ptr<routerosapi::Client> client = std::move(dialed.value);
  closer close{client.get()};

  DeviceInfo info;
  auto resource = co_await client->Run(token, "/system/resource/print");
  if (resource.err) {
    co_return base::Wrapf(resource.err, "mikrotik: read system resource of {}: {}", name,
                       resource.err);
  }
  if (const Sentence* re = firstReply(resource.value)) {
    readFields(*re, {{"version", &info.Version},
                     {"board-name", &info.BoardName},
                     {"architecture-name", &info.Architecture},
                     {"uptime", &info.Uptime},
                     {"cpu", &info.CPU}});
  }

  auto identity = co_await client->Run(token, "/system/identity/print");
  if (identity.err) {
    co_return base::Wrapf(identity.err, "mikrotik: read system identity of {}: {}", name,
                       identity.err);
  }
  if (const Sentence* re = firstReply(identity.value)) info.Identity = re->Attr("name").first;

  auto board = co_await client->Run(token, "/system/routerboard/print");
  if (board.err) {
    // A device without a routerboard menu (CHR, x86) refuses the command.
    if (board.err.As<routerosapi::TrapError>() == nullptr) {
      co_return base::Wrapf(board.err, "mikrotik: read routerboard information of {}: {}", name,
                         board.err);
    }
  } else if (const Sentence* re = firstReply(board.value)) {
    readFields(*re, {{"model", &info.Model},
                     {"current-firmware", &info.CurrentFirmware},
                     {"upgrade-firmware", &info.UpgradeFirmware}});
  }
  co_return info;
}

}  // namespace korbo::mikrotik
