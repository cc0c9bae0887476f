/*
 * Runs the text helpers over tables of inputs, with weight on the edges: empty strings, invalid
 * UTF-8, characters that do not print, and numbers at and just past the integer limits. Quote also
 * serves to make failing trim inputs readable.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korbo::base {
namespace {

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Home router \t\n", "Home router"},
      {"\u00a0nbsp\u3000", "nbsp"},
      {"\u2028x\u2029", "x"},
      {"a b", "a b"},
      {"\xff  ", "\xff"},           // invalid UTF-8 stays
      {"\u00e9t\u00e9 ", "\u00e9t\u00e9"},  // letters ending in bytes 0xA9 are not blanks
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(Text, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Home", R"("Home")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnew\nline", R"("tab\tnew\nline")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"\xc3", R"("\xc3")"},
      {"\u0085", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(Text, CaseHelpers) {
  EXPECT_EQ(ToLower("DaRk"), "dark");
  EXPECT_TRUE(EqualFold("!DONE", "!done"));
  // Unequal lengths, then equal lengths with a different last letter.
  EXPECT_FALSE(EqualFold("!done", "!don"));
  EXPECT_FALSE(EqualFold("!re", "!rf"));
}

TEST(Text, CodePointCount) {
  EXPECT_EQ(CodePointCount(""), 0u);
  EXPECT_EQ(CodePointCount("abc"), 3u);
  // Five bytes but two code points: three bytes for U+2026 and two for U+00E9.
  EXPECT_EQ(CodePointCount("\u2026\u00e9"), 2u);
  // Neither byte can start a sequence, so each counts as one.
  EXPECT_EQ(CodePointCount("\xff\xfe"), 2u);
}

TEST(Text, StrictNumbers) {
  // Each input goes through all three parsers; nullopt marks those that must refuse it.
  // 18446744073709551615 is the largest uint64_t and too big for int64_t, and one more fits only
  // the double. Likewise, -9223372036854775809 lies one below the smallest int64_t.
  struct Case {
    std::string in;
    std::optional<uint64_t> u;
    std::optional<int64_t> i;
    std::optional<double> d;
  } cases[] = {
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"-3", std::nullopt, -3, -3},
      {"-0.5", std::nullopt, std::nullopt, -0.5},
      {"24.1", std::nullopt, std::nullopt, 24.1},
      {"1e3", std::nullopt, std::nullopt, 1000},
      {"18446744073709551615", UINT64_MAX, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"9223372036854775807", 9223372036854775807ULL, INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775809.0},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"5.", std::nullopt, std::nullopt, std::nullopt},
      {".5", std::nullopt, std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"24.1V", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals checks refusal and value together: two empty ones are equal, an empty
    // one and a number are not.
    EXPECT_EQ(ParseUint64(c.in), c.u) << c.in;
    EXPECT_EQ(ParseInt64(c.in), c.i) << c.in;
    // Exact comparison works because the literal and the parsed text round to the same double.
    EXPECT_EQ(ParseDecimal(c.in), c.d) << c.in;
  }
}

}  // namespace
}  // namespace korbo::base
