#include "base/text.h"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(EqualFold("!done", "!don"));
  EXPECT_FALSE(EqualFold("!re", "!rf"));
}

TEST(Text, CodePointCount) {
  EXPECT_EQ(CodePointCount(""), 0u);
  EXPECT_EQ(CodePointCount("abc"), 3u);
  EXPECT_EQ(CodePointCount("\u2026\u00e9"), 2u);
  EXPECT_EQ(CodePointCount("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace korbo::base
