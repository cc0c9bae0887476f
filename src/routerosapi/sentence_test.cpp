/*
 * Pins down how a Sentence treats missing, repeated, empty and malformed attributes, and how it
 * compares the reply word. Each test builds its sentence from literal words and needs no
 * connection.
 */
#include "routerosapi/sentence.h"

#include <gtest/gtest.h>

namespace korbo::routerosapi {
namespace {

TEST(SentenceTest, EmptySentence) {
  Sentence s;
  EXPECT_EQ(s.Reply(), "");
  EXPECT_FALSE(s.Is("!re"));
  EXPECT_EQ(s.Attr("name"), std::make_pair(std::string(), false));
  EXPECT_TRUE(s.Attrs().empty());
  EXPECT_EQ(s.String(), "");
}

TEST(SentenceTest, AttrTakesTheFirstAttrsTheLast) {
  // Attrs leaves out three of these words: "==x" has an empty key, "=noequals" no second sign and
  // "plain" no leading one. The second "=name=" word makes the two lookups disagree.
  Sentence s({"!re", "=name=core", "=a=b=c", "==x", "=noequals", "plain", "=name=edge"});
  EXPECT_EQ(s.Attr("name"), std::make_pair(std::string("core"), true));
  EXPECT_EQ(s.Attrs(), (std::map<std::string, std::string>{{"name", "edge"}, {"a", "b=c"}}));
  EXPECT_EQ(s.Attr("a"), std::make_pair(std::string("b=c"), true));
  EXPECT_EQ(s.Attr("noequals").second, false);
  EXPECT_EQ(s.Attr("").first, "x");  // "==x" begins with the prefix "=="
  EXPECT_EQ(s.String(), "!re =name=core =a=b=c ==x =noequals plain =name=edge");
}

TEST(SentenceTest, EmptyValueIsFound) {
  Sentence s({"!re", "=version="});
  // The flag, not the text, tells an empty value from a missing attribute.
  EXPECT_EQ(s.Attr("version"), std::make_pair(std::string(), true));
  EXPECT_EQ(s.Attrs(), (std::map<std::string, std::string>{{"version", ""}}));
}

TEST(SentenceTest, FirstWordIsNeverAnAttribute) {
  Sentence s({"=name=first"});
  EXPECT_FALSE(s.Attr("name").second);
  EXPECT_TRUE(s.Attrs().empty());
}

TEST(SentenceTest, IsIgnoresLetterCase) {
  EXPECT_TRUE(Sentence({"!RE"}).Is("!re"));
  EXPECT_TRUE(Sentence({"!Done"}).Is("!done"));
  // A longer and a shorter word guard against comparing prefixes only.
  EXPECT_FALSE(Sentence({"!re2"}).Is("!re"));
  EXPECT_FALSE(Sentence({"!r"}).Is("!re"));
}

}  // namespace
}  // namespace korbo::routerosapi
