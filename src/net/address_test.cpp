/*
 * Checks SplitHostPort against a table of inputs, then IsIPLiteral with single calls. A row whose
 * err is empty must split into the given host and port; a row with err must fail with exactly that
 * text.
 */
#include "net/address.h"

#include <gtest/gtest.h>

namespace korbo::net {
namespace {

TEST(AddressTest, SplitsHostAndPort) {
  struct Case {
    std::string in, host, port, err;
  };
  const Case cases[] = {
      {"10.0.0.1:8728", "10.0.0.1", "8728", ""},
      {"router.lan:8729", "router.lan", "8729", ""},
      {"[::1]:8728", "::1", "8728", ""},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", "1", ""},
      {":8728", "", "8728", ""},
      {"host:", "host", "", ""},
      {"host", "", "", "address host: missing port in address"},
      {"::1:8728", "", "", "address ::1:8728: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    // The host and port of a failing row stay empty and are not compared.
    if (c.err.empty()) {
      ASSERT_FALSE(r.err) << c.in << ": " << r.err.Text();
      EXPECT_EQ(r.value.first, c.host) << c.in;
      EXPECT_EQ(r.value.second, c.port) << c.in;
    } else {
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }
  EXPECT_TRUE(IsIPLiteral("127.0.0.1"));
  EXPECT_TRUE(IsIPLiteral("::1"));
  EXPECT_FALSE(IsIPLiteral("localhost"));
  EXPECT_FALSE(IsIPLiteral("10.0.0"));
  // The zone here is a number, so the check does not depend on the names of the machine's
  // interfaces. An empty zone, or a zone on an IPv4 address, makes the text no literal.
  EXPECT_TRUE(IsIPLiteral("fe80::1%1"));
  EXPECT_TRUE(IsIPLiteral("::ffff:10.0.0.1"));
  EXPECT_FALSE(IsIPLiteral("::1%"));
  EXPECT_FALSE(IsIPLiteral("10.0.0.1%1"));
  EXPECT_FALSE(IsIPLiteral("router.lan"));
}

}  // namespace
}  // namespace korbo::net
