/*
 * Checks the empty error, lookup along a chain of causes, and that sentinels match by identity
 * rather than text.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace korbo::base {
namespace {

struct Payload {
  int code;
};

TEST(Error, DefaultIsNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Text(), "");
  EXPECT_FALSE(e.Cause());
}

TEST(Error, WrapKeepsSentinelAndPayloadReachable) {
  Error typed = Error::WithPayload("device returned an error", Payload{7});
  // The error is passed twice: first as the cause to keep, then as text for the format.
  Error inner = Wrapf(kEOF, "read word: {}", kEOF);
  Error outer = Wrapf(inner, "read reply for {}: {}", "/login", inner);
  EXPECT_EQ(outer.Text(), "read reply for /login: read word: EOF");
  EXPECT_TRUE(outer.Is(kEOF));
  EXPECT_FALSE(outer.Is(kUnexpectedEOF));
  // `typed` is not in this chain, so the walk runs off its end.
  EXPECT_EQ(outer.As<Payload>(), nullptr);

  // The payload sits on the cause, so As has to follow one link.
  Error chained = Wrapf(typed, "connect: {}", typed);
  ASSERT_NE(chained.As<Payload>(), nullptr);
  EXPECT_EQ(chained.As<Payload>()->code, 7);
}

TEST(Error, SameTextIsNotTheSameSentinel) {
  Error lookalike = Error::New("EOF");
  EXPECT_FALSE(lookalike.Is(kEOF));
  EXPECT_TRUE(kEOF.Is(kEOF));
}

TEST(Error, SentinelTexts) {
  EXPECT_EQ(kEOF.Text(), "EOF");
  EXPECT_EQ(kUnexpectedEOF.Text(), "unexpected EOF");
  EXPECT_EQ(kCanceled.Text(), "context canceled");
  EXPECT_EQ(kDeadlineExceeded.Text(), "context deadline exceeded");
}

}  // namespace
}  // namespace korbo::base
