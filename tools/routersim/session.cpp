#include "routersim/session.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <random>
#include <string_view>

#include "routerosapi/sentence.h"

namespace korbo::routersim {

namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string toHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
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
         (path == "/system/routerboard" && def.HasRouterboard);
}

// The first path segment that names neither a menu nor a command there.
std::string unknownSegment(std::string_view cmd, const RouterDef& def) {
  size_t start = cmd.starts_with('/') ? 1 : 0;
  while (start <= cmd.size()) {
    size_t end = cmd.find('/', start);
    if (end == std::string_view::npos) end = cmd.size();
    if (!isMenu(cmd.substr(0, end), def)) return std::string(cmd.substr(start, end - start));
    start = end + 1;
  }
  return std::string(cmd);
}

}  // namespace

std::string ChallengeResponse(const std::string& password, const std::string& challenge) {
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

  if (auto it = faults.Scripts.find(cmd); it != faults.Scripts.end()) {
    Answer a = sentences(it->second.Replies);
    a.Raw = it->second.Raw;
    a.Close = it->second.CloseAfter;
    return a;
  }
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
    if (faults.EmptyBeforeDone && !a.Sentences.empty()) {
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
      const bool ok = !challenge_.empty() && has_name && name == def.Username &&
                      response == ChallengeResponse(def.Password, challenge_);
      challenge_.clear();  // a challenge answers one response only
      Answer a = ok ? sentences({{"!done"}}) : trapThenDone({"", "cannot log in"});
      logged_in_ = logged_in_ || ok;
      a.LoginOutcome = ok ? Answer::Login::kAccepted : Answer::Login::kRefused;
      return a;
    }
    // Old routers ignore name and password and hand out a challenge.
    challenge_ = newChallenge();
    return sentences({{"!done", "=ret=" + toHex(challenge_)}});
  }

  const bool ok = has_name && has_password && name == def.Username && password == def.Password;
  Answer a = ok ? sentences({{"!done"}})
                : trapThenDone({"", "invalid user name or password (6)"});
  logged_in_ = logged_in_ || ok;
  a.LoginOutcome = ok ? Answer::Login::kAccepted : Answer::Login::kRefused;
  return a;
}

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
    re.push_back("=cpu-load=" + std::to_string(1 + uptime.count() % 9));
    re.push_back("=free-hdd-space=" + std::to_string(def.FreeHDD));
    re.push_back("=total-hdd-space=" + std::to_string(def.TotalHDD));
    re.push_back("=architecture-name=" + def.Architecture);
    re.push_back("=board-name=" + def.BoardName);
    re.push_back("=platform=MikroTik");
    return sentences({std::move(re), {"!done"}});
  }
  if (cmd == "/system/identity/print") {
    return sentences({{"!re", "=name=" + def.Identity}, {"!done"}});
  }
  if (cmd == "/system/routerboard/print" && def.HasRouterboard) {
    return sentences({{"!re", "=routerboard=true", "=board-name=" + def.BoardName,
                       "=model=" + def.Model, "=serial-number=" + def.Serial,
                       "=firmware-type=" + def.FirmwareType,
                       "=factory-firmware=" + def.FactoryFirmware,
                       "=current-firmware=" + def.CurrentFirmware,
                       "=upgrade-firmware=" + def.UpgradeFirmware},
                      {"!done"}});
  }
  return unknownPath(unknownSegment(cmd, def));
}

}  // namespace korbo::routersim
