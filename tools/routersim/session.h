#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "routersim/device.h"

namespace korbo::routersim {

/// What a connection does with one request sentence.
struct Answer {
  enum class Kind {
    kNone,              // nothing is sent (an empty request)
    kSentences,         // Sentences, then Raw, are sent
    kDrop,              // half of the encoded Sentences are sent, then close
    kDropBetweenWords,  // the first word of Sentences is sent, then close
    kGarbage,           // bytes that are not a sentence are sent, then close
    kHugeLength,        // a prefix announcing 256 MiB is sent, nothing more
    kEndlessWord,       // a prefix announcing the most, then bytes until closed
    kEndlessSentence,   // one-byte words until closed, never the empty word
    kEndlessSentences,  // "!re" sentences until closed, never "!done"
    kHang,              // nothing is sent now or ever again
  };
  enum class Login { kNone, kAccepted, kRefused };

  Kind What = Kind::kNone;
  std::vector<std::vector<std::string>> Sentences;
  std::string Raw;
  bool Close = false;  // close after sending
  Login LoginOutcome = Login::kNone;
};

/// The API protocol state of one connection: login state and the last
/// challenge handed out. Pure logic without I/O, so that the answers can be
/// checked without sockets. Not thread-safe; one connection owns it.
class Session {
 public:
  Session() = default;

  /// The answer to one request sentence `words` (possibly empty), given the
  /// router's description, its current faults and its uptime.
  Answer Handle(const std::vector<std::string>& words, const RouterDef& def, const Faults& faults,
                std::chrono::seconds uptime);

  bool LoggedIn() const { return logged_in_; }

 private:
  Answer login(const std::vector<std::string>& words, const RouterDef& def);
  Answer command(const std::string& cmd, const RouterDef& def, std::chrono::seconds uptime);

  bool logged_in_ = false;
  std::string challenge_;  // raw bytes of the challenge last handed out
};

/// The response a client computes for the challenge method: "00" and the
/// lower-case hex MD5 of 0x00, the password and the raw challenge bytes.
std::string ChallengeResponse(const std::string& password, const std::string& challenge);

}  // namespace korbo::routersim
