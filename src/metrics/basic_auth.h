#pragma once
// Checks HTTP basic authentication against bcrypt hashes with the system's
// crypt (libxcrypt), and remembers passwords that passed, so that a scraper
// asking every second pays for bcrypt once, not at every scrape.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace korbo::metrics {

/// Safe to use from any thread.
class BasicAuth {
 public:
  /// `users`: name -> bcrypt hash, as WebConfig::Users holds them.
  explicit BasicAuth(std::map<std::string, std::string> users);

  /// Whether `authorization` (the Authorization header's value; null when
  /// the request had none) is "Basic" with the base64 of a configured user's
  /// "name:password". A malformed header is simply false. May take as long
  /// as one bcrypt at the hash's cost; an unknown user takes as long too.
  bool Allows(const char* authorization) EXCLUDES(mu_);

 private:
  using Digest = std::array<uint8_t, 32>;
  std::optional<Digest> digest(std::string_view password) const;
  bool verify(const std::string& password, const std::string& hash) const;

  const std::map<std::string, std::string> users_;
  std::array<uint8_t, 32> salt_{};  // random per process: the cache holds no plain digest
  base::Mutex mu_;
  // The salted digest of the last password that passed, per user.
  std::map<std::string, Digest> passed_ GUARDED_BY(mu_);
};

}  // namespace korbo::metrics
