/*
 * Works out what a simulated RouterOS API connection answers to one request sentence, without
 * touching a socket. Handle runs first through the configured faults that replace the whole
 * answer, then builds a regular one from the login step or the command table, filters and tags it,
 * and finally lets the remaining faults change how it is to be delivered. The result is an Answer
 * value that the caller has to act on. Two pieces of state survive between calls: whether the
 * session is logged in, and the challenge awaiting a response. In challenge mode a client
 * therefore needs two login requests in a row before other commands are served.
 */
#include "routersim/session.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "routerosapi/sentence.h"

namespace korbo::routersim {

namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string toHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The loop variable must be unsigned: a plain char of 0x80 or above could be negative, and the
  // shift would then index outside the digit table. Byte 0xAF gives indexes 10 and 15, so "af".
  for (unsigned char c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0x0F]);
  }
  return out;
}

std::string newChallenge() {
  std::string bytes(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 16) != 1) {
    // Any unpredictable-enough value does for a test double.
    std::random_device rd;
    for (char& c : bytes) c = static_cast<char>(rd());
  }
  return bytes;
}

Words trapWords(const Trap& t) {
  Words w{"!trap"};
  // An empty category leaves the word out, while the message word is sent even when its text is
  // empty.
  if (!t.Category.empty()) w.push_back("=category=" + t.Category);
  w.push_back("=message=" + t.Message);
  return w;
}

Answer sentences(std::vector<Words> s) {
  Answer a;
  a.What = Answer::Kind::kSentences;
  a.Sentences = std::move(s);
  return a;
}

Answer trapThenDone(const Trap& t) { return sentences({trapWords(t), {"!done"}}); }

// The two traps RouterOS sends for a path it does not know, naming the
// first segment it could not resolve.
Answer unknownPath(std::string_view segment) {
  return sentences({{"!trap", "=category=0",
                     fmt::format("=message=no such command or directory ({})", segment)},
                    {"!trap", "=message=no such command prefix"},
                    {"!done"}});
}

bool isMenu(std::string_view path, const RouterDef& def) {
  return path == "/system" || path == "/system/resource" || path == "/system/identity" ||
         (path == "/system/routerboard" && def.HasRouterboard) ||
         (path == "/system/health" && def.HasHealth) || path == "/system/package" ||
         path == "/system/package/update";
}

// The major and minor number of a version text ("7.18.2 (stable)" is 7, 18).
std::pair<int, int> majorMinor(std::string_view version) {
  // Parts that are missing stay 0, so "7" gives 7, 0 and a text that does not start with a digit
  // gives 0, 0.
  int major = 0, minor = 0;
  size_t i = 0;
  for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
    major = major * 10 + (version[i] - '0');
  }
  if (i < version.size() && version[i] == '.') {
    for (++i; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      minor = minor * 10 + (version[i] - '0');
    }
  }
  return {major, minor};
}

// The value of a request's ".proplist" attribute, if it has one.
std::optional<std::string_view> proplist(const Words& words) {
  for (const auto& w : words) {
    // 11 is the length of "=.proplist=". The returned view points into `words`, which must outlive
    // it.
    if (w.starts_with("=.proplist=")) return std::string_view(w).substr(11);
  }
  return std::nullopt;
}

// Leaves in each "!re" only the attributes `list` names (comma-separated),
// as RouterOS does; a row left without any is sent bare.
void keepOnly(std::vector<Words>& replies, std::string_view list) {
  // Compares whole items and trims no blanks, so "name, version" does not match the key "version".
  // An empty list matches no real key, which strips the row down to "!re".
  auto named = [list](std::string_view key) {
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      if (list.substr(start, end - start) == key) return true;
      start = end + 1;
    }
    return false;
  };
  for (Words& s : replies) {
    if (s.empty() || s[0] != "!re") continue;
    std::erase_if(s, [&](const std::string& w) {
      if (!w.starts_with('=')) return false;
      // The search starts at 1 to skip the leading '='. For "=name=core" it finds 5, and the key
      // is the 4 characters after the first; a later '=' inside the value does no harm.
      const size_t eq = w.find('=', 1);
      return !named(std::string_view(w).substr(1, eq == std::string::npos ? w.npos : eq - 1));
    });
  }
}

// Rows and "!done"; with nothing to return RouterOS 7.18 and later put
// "!empty" first.
Answer rows(std::vector<Words> rs, const RouterDef& def) {
  // The pair compares as numbers, major first: 7.9 is below 7.18, which a comparison of the texts
  // would get wrong, and 8.0 is above it.
  if (rs.empty() && majorMinor(def.Version) >= std::pair{7, 18}) rs.push_back({"!empty"});
  rs.push_back({"!done"});
  return sentences(std::move(rs));
}

// The first path segment that names neither a menu nor a command there.
std::string unknownSegment(std::string_view cmd, const RouterDef& def) {
  // Tests ever longer prefixes of the path. For "/system/foo/print", "/system" is a menu and
  // "/system/foo" is not, so the answer is "foo".
  size_t start = cmd.starts_with('/') ? 1 : 0;
  while (start <= cmd.size()) {
    size_t end = cmd.find('/', start);
    if (end == std::string_view::npos) end = cmd.size();
    if (!isMenu(cmd.substr(0, end), def)) return std::string(cmd.substr(start, end - start));
    start = end + 1;
  }
  // Reached when the whole path is itself a menu, such as "/system" sent without a command.
  return std::string(cmd);
}

}  // namespace

std::string ChallengeResponse(const std::string& password, const std::string& challenge) {
  // Built by count because a string made from the literal "\0" would be empty. The challenge goes
  // in as raw bytes, not as the hex text the client received.
  std::string input(1, '\0');
  input += password;
  input += challenge;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr);
  return "00" + toHex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Answer Session::Handle(const Words& words, const RouterDef& def, const Faults& faults,
                       std::chrono::seconds uptime) {
  if (words.empty()) return {};  // RouterOS ignores empty sentences
  const std::string& cmd = words[0];

  // A script wins over everything below: it needs no login, leaves the session state alone, and
  // its sentences go out without the request's tag.
  if (auto it = faults.Scripts.find(cmd); it != faults.Scripts.end()) {
    Answer a = sentences(it->second.Replies);
    a.Raw = it->second.Raw;
    a.Close = it->second.CloseAfter;
    return a;
  }
  // An empty setting means the fault is off; without that check it would match an empty command
  // word. The same guard is used for the faults below.
  if (!faults.FatalOn.empty() && cmd == faults.FatalOn) {
    Answer a = sentences({{"!fatal", faults.FatalMessage}});
    a.Close = true;
    return a;
  }
  if (!faults.HangOn.empty() && cmd == faults.HangOn) {
    Answer a;
    a.What = Answer::Kind::kHang;
    return a;
  }

  // The regular answer, which the remaining faults cut, spoil or replace.
  Answer a;
  // A configured trap comes before the login step, so one set on "/login" leaves the login state
  // and the challenge unchanged.
  if (auto it = faults.Traps.find(cmd); it != faults.Traps.end()) {
    a = trapThenDone(it->second);
  } else if (cmd == "/quit") {
    a = sentences({{"!fatal", "session terminated on request"}});
    a.Close = true;
  } else if (cmd == "/login") {
    a = login(words, def);
  } else if (!logged_in_) {
    a = trapThenDone({"", "not logged in"});
  } else {
    a = command(cmd, def, uptime);
    if (auto list = proplist(words)) keepOnly(a.Sentences, *list);
    if (faults.EmptyBeforeDone && !a.Sentences.empty()) {
      // Inserts before the last sentence, which is "!done" in the answers command builds. The
      // check for emptiness keeps end() - 1 valid.
      a.Sentences.insert(a.Sentences.end() - 1, Words{"!empty"});
    }
  }

  // Every reply to a tagged request carries the same tag.
  for (const auto& w : words) {
    if (w.starts_with(".tag=")) {
      for (auto& s : a.Sentences) s.push_back(w);
      break;
    }
  }

  // From here on only the delivery changes, and the first matching fault wins. The request has
  // already taken effect: a correct "/login" that is then dropped still leaves the session logged
  // in with its outcome set to accepted.
  if (!faults.DropOn.empty() && cmd == faults.DropOn) {
    a.What = Answer::Kind::kDrop;
    a.Close = true;
  } else if (!faults.DropBetweenWordsOn.empty() && cmd == faults.DropBetweenWordsOn) {
    a.What = Answer::Kind::kDropBetweenWords;
    a.Close = true;
  } else if (!faults.GarbageOn.empty() && cmd == faults.GarbageOn) {
    a.What = Answer::Kind::kGarbage;
    a.Close = true;
  } else if (!faults.HugeLengthOn.empty() && cmd == faults.HugeLengthOn) {
    a.What = Answer::Kind::kHugeLength;
    // Clears the close that a regular answer such as the one to "/quit" has set.
    a.Close = false;
  } else if (!faults.EndlessWordOn.empty() && cmd == faults.EndlessWordOn) {
    a.What = Answer::Kind::kEndlessWord;
  } else if (!faults.EndlessSentenceOn.empty() && cmd == faults.EndlessSentenceOn) {
    a.What = Answer::Kind::kEndlessSentence;
  } else if (!faults.EndlessSentencesOn.empty() && cmd == faults.EndlessSentencesOn) {
    a.What = Answer::Kind::kEndlessSentences;
  }
  return a;
}

Answer Session::login(const Words& words, const RouterDef& def) {
  const routerosapi::Sentence req(words);
  auto [name, has_name] = req.Attr("name");
  auto [password, has_password] = req.Attr("password");
  auto [response, has_response] = req.Attr("response");

  if (def.Login == LoginMode::kChallenge) {
    if (has_response) {
      // Without an outstanding challenge the response is refused before any digest is computed.
      // The result must be worked out before the challenge is cleared below.
      const bool ok = !challenge_.empty() && has_name && name == def.Username &&
                      response == ChallengeResponse(def.Password, challenge_);
      challenge_.clear();  // a challenge answers one response only
      Answer a = ok ? sentences({{"!done"}}) : trapThenDone({"", "cannot log in"});
      // A failed attempt does not log out a session that is already logged in.
      logged_in_ = logged_in_ || ok;
      a.LoginOutcome = ok ? Answer::Login::kAccepted : Answer::Login::kRefused;
      return a;
    }
    // Old routers ignore name and password and hand out a challenge.
    challenge_ = newChallenge();
    return sentences({{"!done", "=ret=" + toHex(challenge_)}});
  }

  // The has_ flags tell a missing attribute from an empty one: a router with an empty password
  // accepts "=password=" but refuses a request without that word.
  const bool ok = has_name && has_password && name == def.Username && password == def.Password;
  Answer a = ok ? sentences({{"!done"}})
                : trapThenDone({"", "invalid user name or password (6)"});
  logged_in_ = logged_in_ || ok;
  a.LoginOutcome = ok ? Answer::Login::kAccepted : Answer::Login::kRefused;
  return a;
}

// Matches the full command path exactly and does not check the login itself; Handle does that
// before calling.
Answer Session::command(const std::string& cmd, const RouterDef& def, std::chrono::seconds uptime) {
  if (cmd == "/system/resource/print") {
    // Raw values as the API reports them; the load wanders a little.
    Words re{"!re",
             "=uptime=" + FormatUptime(uptime),
             "=version=" + def.Version,
             "=build-time=" + def.BuildTime,
             "=free-memory=" + std::to_string(def.FreeMemory),
             "=total-memory=" + std::to_string(def.TotalMemory),
             "=cpu=" + def.CPU,
             "=cpu-count=" + std::to_string(def.CPUCount)};
    if (def.CPUFrequency > 0) re.push_back("=cpu-frequency=" + std::to_string(def.CPUFrequency));
    // A negative CPULoad asks for a value derived from the uptime, between 1 and 9: at 100 seconds
    // it is 1 + 100 % 9 = 2. The same uptime thus gives the same load.
    re.push_back("=cpu-load=" +
                 std::to_string(def.CPULoad >= 0 ? def.CPULoad : 1 + uptime.count() % 9));
    re.push_back("=free-hdd-space=" + std::to_string(def.FreeHDD));
    re.push_back("=total-hdd-space=" + std::to_string(def.TotalHDD));
    if (!def.BadBlocks.empty()) re.push_back("=bad-blocks=" + def.BadBlocks);
    re.push_back("=architecture-name=" + def.Architecture);
    re.push_back("=board-name=" + def.BoardName);
    re.push_back("=platform=MikroTik");
    return sentences({std::move(re), {"!done"}});
  }
  if (cmd == "/system/identity/print") {
    return sentences({{"!re", "=name=" + def.Identity}, {"!done"}});
  }
  // Without a routerboard the command falls through to the unknown path answer, which then names
  // "routerboard" because isMenu applies the same condition.
  if (cmd == "/system/routerboard/print" && def.HasRouterboard) {
    return sentences({{"!re", "=routerboard=true", "=board-name=" + def.BoardName,
                       "=model=" + def.Model, "=serial-number=" + def.Serial,
                       "=firmware-type=" + def.FirmwareType,
                       "=factory-firmware=" + def.FactoryFirmware,
                       "=current-firmware=" + def.CurrentFirmware,
                       "=upgrade-firmware=" + def.UpgradeFirmware},
                      {"!done"}});
  }
  if (cmd == "/system/health/print" && def.HasHealth) {
    std::vector<Words> out;
    // The version decides the shape. Readings voltage 24 and temperature 40 become one row with
    // "=voltage=24" and "=temperature=40" up to major 6, where the type is not sent, and two rows
    // from 7 on.
    if (majorMinor(def.Version).first <= 6) {
      // RouterOS 6: one record of name=value fields.
      if (!def.Health.empty()) {
        Words re{"!re"};
        for (const auto& r : def.Health) re.push_back("=" + r.Name + "=" + r.Value);
        out.push_back(std::move(re));
      }
    } else {
      for (const auto& r : def.Health) {
        out.push_back({"!re", "=name=" + r.Name, "=value=" + r.Value, "=type=" + r.Type});
      }
    }
    return rows(std::move(out), def);
  }
  if (cmd == "/system/package/update/print") {
    // Cuts the channel suffix: "7.18.2 (stable)" becomes "7.18.2". Without a space, find returns
    // npos and the whole text is kept.
    const std::string installed = def.Version.substr(0, def.Version.find(' '));
    Words re{"!re", "=channel=" + def.UpdateChannel, "=installed-version=" + installed};
    if (!def.LatestVersion.empty()) {
      re.push_back("=latest-version=" + def.LatestVersion);
      // Compares the texts for equality, not order, so an older LatestVersion is also reported as
      // a new version.
      re.push_back(installed == def.LatestVersion ? "=status=System is already up to date"
                                                  : "=status=New version is available");
    }
    return sentences({std::move(re), {"!done"}});
  }
  // Known menus end up here too when the command is not served: "/system/package/print" is
  // answered with a trap naming "print".
  return unknownPath(unknownSegment(cmd, def));
}

}  // namespace korbo::routersim
