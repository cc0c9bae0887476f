#include "mikrotik/mikrotik.h"

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mikrotik/health_read.h"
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

constexpr std::chrono::seconds kTimeout{5};

// RouterOS 7 lists health as rows, and takes a .proplist for them; 6 sends
// one record of fields, whose names no .proplist can know in advance.
bool healthAsRows(std::string_view version) { return CompareVersions(version, "7") >= 0; }

// /system/health and /system/package/update, read into info.Health. Both
// go in one write, tagged, and their replies are read together: one round
// trip instead of two, and fewer reads and writes per check.
net::Task<void> readExtras(routerosapi::Client& client, const base::Token& token,
                           DeviceInfo& info) {
  Health& h = info.Health;
  std::vector<routerosapi::Client::Command> commands(2);
  commands[0].Name = "/system/health/print";
  if (healthAsRows(info.Version)) commands[0].Attributes.push_back(".proplist=name,value,type");
  commands[1].Name = "/system/package/update/print";
  commands[1].Attributes.push_back(".proplist=installed-version,latest-version,channel");
  auto got = co_await client.RunEach(token, std::move(commands));
  if (got[0].err) {
    h.SensorsError = ExtraReadFailure(got[0].err);
  } else {
    h.Sensors = SensorsFromHealth(got[0].value);
  }
  if (got[1].err) {
    h.UpdateError = ExtraReadFailure(got[1].err);
  } else {
    ReadUpdate(got[1].value, h);
  }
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
  // The print-only reads after the deciding ones must not stretch the check
  // past its time-out: they share one deadline with it.
  const auto deadline =
      base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(
                               timeout > std::chrono::nanoseconds::zero() ? timeout : kTimeout);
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
    ReadResourceFigures(*re, info.Health);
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

  // From here on nothing fails the check: a read that fails leaves its
  // figures unknown, with the reason beside them.
  base::Token extraToken = token;
  base::CancelFunc release = [] {};
  if (!token.Deadline() || *token.Deadline() > deadline) {
    std::tie(extraToken, release) = base::WithDeadline(token, deadline);
  }
  co_await readExtras(*client, extraToken, info);
  release();
  co_return info;
}

}  // namespace korbo::mikrotik
