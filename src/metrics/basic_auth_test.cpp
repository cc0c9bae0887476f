/*
 * Runs BasicAuth::Allows over a table of Authorization headers, good and malformed, for three
 * users with bcrypt hashes. The whole table goes twice through one BasicAuth object, which keeps
 * state: the first pass leaves it remembering the password of each user, and the second checks
 * that wrong passwords still fail then.
 */
#include "metrics/basic_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "metrics/metrics_test_util.h"

namespace korbo::metrics {
namespace {

std::string base64(const std::string& s) {
  // Four letters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock appends:
  // "ab:c" has 4 bytes, so 9 are reserved and the resize leaves 8.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(BasicAuth, OnlyAConfiguredUsersPassword) {
  BasicAuth auth({{"prometheus", testing::BcryptHash("scrape-pw")},
                  {"colon", testing::BcryptHash("a:b")},
                  {"ab", testing::BcryptHash("c", "$2y$")}});
  struct Case {
    std::string header;
    bool want;
  };
  // The broken base64 fails at different steps: without its first letter the text has 27 letters,
  // not a multiple of 4, while "!!!!" keeps the length at 32 and is left to the decoder to refuse.
  const Case cases[] = {
      {"Basic " + base64("prometheus:scrape-pw"), true},
      {"basic   " + base64("prometheus:scrape-pw") + " ", true},  // the scheme ignores case
      {"Basic " + base64("colon:a:b"), true},                     // split at the first colon
      {"Basic " + base64("ab:c"), true},                          // $2y$ as Apache writes it
      {"Basic " + base64("prometheus:scrape-pw "), false},
      {"Basic " + base64("prometheus:scrape-p"), false},
      {"Basic " + base64("prometheus:"), false},
      {"Basic " + base64("Prometheus:scrape-pw"), false},
      {"Basic " + base64("nobody:scrape-pw"), false},
      {"Basic " + base64("prometheus"), false},
      {"Basic " + base64(std::string("prometheus:scrape-pw\0x", 22)), false},
      {"Basic " + base64("prometheus:scrape-pw").substr(1), false},
      {"Basic !!!!" + base64("prometheus:scrape-pw"), false},
      {"Bearer " + base64("prometheus:scrape-pw"), false},
      {"Basic" + base64("prometheus:scrape-pw"), false},
      {"Basic ", false},
      {"", false},
  };
  // Twice: the second time a password that passed comes from the memory of
  // it, which must still refuse every other one.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) EXPECT_EQ(auth.Allows(c.header.c_str()), c.want) << c.header;
  }
  EXPECT_FALSE(auth.Allows(nullptr));
}

}  // namespace
}  // namespace korbo::metrics
