#include <openssl/evp.h>

#include "base/text.h"
#include "routerosapi/client.h"
#include "routerosapi/client_internal.h"

namespace korbo::routerosapi {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "/login" request, with a name and a proof when given. Built here, not
// from a braced list inside the coroutines, which GCC 12 cannot compile.
std::vector<std::string> loginWords(std::string proof = {}, const std::string& username = {}) {
  std::vector<std::string> words;
  words.emplace_back("/login");
  if (!proof.empty()) {
    words.push_back("=name=" + username);
    words.push_back(std::move(proof));
  }
  return words;
}

const base::Error kMalformedChallenge = base::Error::New("malformed challenge");

}  // namespace

std::pair<std::string, bool> challengeOf(const std::vector<Sentence>& replies) {
  for (const auto& s : replies) {
    if (!s.Is("!done")) continue;
    auto [ret, found] = s.Attr("ret");
    if (found && !ret.empty()) return {ret, true};
  }
  return {std::string(), false};
}

base::Result<std::string> legacyResponse(const std::string& password, const std::string& challenge) {
  if (challenge.size() % 2 != 0) return kMalformedChallenge;
  std::string input;
  input.reserve(1 + password.size() + challenge.size() / 2);
  input.push_back('\0');
  input.append(password);
  for (size_t i = 0; i < challenge.size(); i += 2) {
    const int hi = hexValue(challenge[i]);
    const int lo = hexValue(challenge[i + 1]);
    if (hi < 0 || lo < 0) return kMalformedChallenge;
    input.push_back(static_cast<char>(hi << 4 | lo));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
      size != 16) {
    return base::Error::New("md5 unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string response = "00";
  for (unsigned int i = 0; i < size; ++i) {
    response.push_back(kHex[digest[i] >> 4]);
    response.push_back(kHex[digest[i] & 0x0F]);
  }
  return response;
}

// The references stay valid: Dial awaits login at once.
net::Task<base::Error> Client::login(const base::Token& token, const std::string& username,
                                     const std::string& password) {
  auto a = co_await run(token, loginWords("=password=" + password, username));
  if (auto [challenge, found] = challengeOf(a.value); found) {
    co_return co_await respondToChallenge(token, username, password, challenge);
  }
  if (!a.err) co_return base::Error();
  if (a.err.As<TrapError>() != nullptr) {
    // Refused: maybe a device that wants the challenge method.
    auto b = co_await run(token, loginWords());
    if (auto [challenge, found] = challengeOf(b.value); found) {
      co_return co_await respondToChallenge(token, username, password, challenge);
    }
  }
  co_return a.err;
}

base::Error Client::loginFailure(base::Error err, bool tls) const {
  if (err.As<TrapError>() != nullptr) {
    // A trap answers the login itself: the router has said no.
    std::string text = err.Text();
    return base::Error::WithPayload(std::move(text), LoginRefused{}, std::move(err));
  }
  if (tls) return err;
  // A TLS server sends an alert or just closes when the first record is
  // not TLS; a plain API reply always begins with a word such as "!done".
  const bool record =
      head_.size() == 2 && (head_[0] == 0x15 || head_[0] == 0x16) && head_[1] == 0x03;
  if (record || (head_.empty() && err.Is(base::kUnexpectedEOF))) {
    std::string text = err.Text();
    return base::Error::WithPayload(std::move(text), NotPlainAPI{record}, std::move(err));
  }
  return err;
}

net::Task<base::Error> Client::respondToChallenge(const base::Token& token,
                                                  const std::string& username,
                                                  const std::string& password,
                                                  const std::string& challenge) {
  auto response = legacyResponse(password, challenge);
  if (response.err) {
    // Names the user only: never the challenge or anything derived from the password.
    co_return base::Errorf("routerosapi: login as {}: the router sent a malformed challenge",
                           base::Quote(username));
  }
  auto c = co_await run(token, loginWords("=response=" + response.value, username));
  if (c.err) {
    co_return base::Wrapf(c.err, "routerosapi: login as {}: {}", base::Quote(username), c.err);
  }
  co_return base::Error();
}

}  // namespace korbo::routerosapi
