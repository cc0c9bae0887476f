// Answers a login challenge from arbitrary bytes, as a router (or anything
// posing as one) may send it: the replies are cut from the bytes the way the
// client does, up to the exchange's "!done" or "!fatal"; the challenge is
// taken from them and answered with the password. The answer is checked
// against an MD5 of our own making.

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "routerosapi/client_internal.h"
#include "routerosapi/codec.h"

#include "check.h"

using korbo::routerosapi::challengeOf;
using korbo::routerosapi::legacyResponse;
using korbo::routerosapi::Sentence;

using korbo::fuzz::check;

namespace {

// "00" and the hex MD5 of 0x00, the password and the challenge's bytes, or
// "" when the challenge is not pairs of hex digits.
std::string expectedResponse(const std::string& password, std::string_view challenge) {
  if (challenge.size() % 2 != 0) return {};
  std::string input(1, '\0');
  input += password;
  for (size_t i = 0; i < challenge.size(); i += 2) {
    unsigned byte = 0;
    const char* end = challenge.data() + i + 2;
    auto [at, err] = std::from_chars(challenge.data() + i, end, byte, 16);
    if (err != std::errc() || at != end) return {};
    input.push_back(static_cast<char>(byte));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t size = 0;
  check(EVP_Q_digest(nullptr, "MD5", nullptr, input.data(), input.size(), md, &size) == 1);
  check(size == 16);
  std::string out = "00";
  for (size_t i = 0; i < size; ++i) {
    char hex[3];
    std::to_chars(hex, hex + 2, md[i] >> 4, 16);
    std::to_chars(hex + 1, hex + 2, md[i] & 0xF, 16);
    out.append(hex, 2);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: the password's length, then the password.
  const size_t n = std::min<size_t>(data[0] % 32, size - 1);
  const std::string password(reinterpret_cast<const char*>(data + 1), n);
  std::string_view buffered(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);

  // The replies of one exchange, and all the sentences the bytes hold.
  std::vector<Sentence> exchange, all;
  bool ended = false;
  std::vector<std::string_view> words;
  for (;;) {
    auto scan = korbo::routerosapi::ScanSentence(buffered, &words);
    if (scan.err || scan.complete == 0) break;
    Sentence s(std::vector<std::string>(words.begin(), words.end()));
    buffered.remove_prefix(scan.complete);
    if (!ended) {
      exchange.push_back(s);
      ended = s.Is("!done") || s.Is("!fatal");
    }
    all.push_back(std::move(s));
  }

  const auto [challenge, found] = challengeOf(exchange);
  const auto [first, foundInAll] = challengeOf(all);
  check(found == !challenge.empty());
  check(foundInAll == !first.empty());
  if (!found) return 0;
  // The exchange ends at its first "!done", which is the first of all.
  check(foundInAll && first == challenge);
  check(exchange.back().Is("!done") && exchange.back().Attr("ret").first == challenge);

  const auto response = legacyResponse(password, challenge);
  const std::string want = expectedResponse(password, challenge);
  if (want.empty()) {
    check(response.err.Text() == "malformed challenge");
    check(response.value.empty());
  } else {
    check(!response.err);
    check(response.value == want);
  }
  return 0;
}
