#include "metrics/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/text.h"

namespace korbo::metrics {
namespace {

// "user:password" from a header "Basic <base64>"; none when it is not one.
std::optional<std::pair<std::string, std::string>> credentials(std::string_view header) {
  header = base::TrimSpace(header);
  constexpr std::string_view kScheme = "basic";
  if (header.size() <= kScheme.size() ||
      !base::EqualFold(header.substr(0, kScheme.size()), kScheme) ||
      header[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view b64 = base::TrimSpace(header.substr(kScheme.size() + 1));
  if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
  std::string plain(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t len = static_cast<size_t>(n);
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --len;
  plain.resize(len);
  const size_t colon = plain.find(':');
  // crypt reads a C string: a NUL would cut the password short.
  if (colon == std::string::npos || plain.find('\0') != std::string::npos) return std::nullopt;
  return std::make_pair(plain.substr(0, colon), plain.substr(colon + 1));
}

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {
  // Without randomness the digests are merely unsalted; they are never shown.
  if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1) salt_.fill(0);
}

std::optional<BasicAuth::Digest> BasicAuth::digest(std::string_view password) const {
  Digest out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt_.data(), salt_.size()) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

bool BasicAuth::verify(const std::string& password, const std::string& hash) const {
  auto data = std::make_unique<crypt_data>();  // about 32 KiB: not on a server thread's stack
  const char* got = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  if (got == nullptr || got[0] == '*') return false;
  const std::string_view g(got);
  return g.size() == hash.size() && CRYPTO_memcmp(g.data(), hash.data(), hash.size()) == 0;
}

bool BasicAuth::Allows(const char* authorization) {
  if (authorization == nullptr || users_.empty()) return false;
  auto cred = credentials(authorization);
  if (!cred) return false;
  const auto& [user, password] = *cred;
  auto it = users_.find(user);
  if (it == users_.end()) {
    // As slow as a known user, so the time taken does not tell names apart.
    (void)verify(password, users_.begin()->second);
    return false;
  }
  // Without a digest there is no remembering: bcrypt decides every time.
  const std::optional<Digest> d = digest(password);
  if (d) {
    base::MutexLock lock(mu_);
    auto p = passed_.find(user);
    if (p != passed_.end() && CRYPTO_memcmp(p->second.data(), d->data(), d->size()) == 0) {
      return true;
    }
  }
  if (!verify(password, it->second)) return false;
  if (d) {
    base::MutexLock lock(mu_);
    passed_[user] = *d;
  }
  return true;
}

}  // namespace korbo::metrics
