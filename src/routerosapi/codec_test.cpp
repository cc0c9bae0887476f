#include "routerosapi/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korbo::routerosapi {
namespace {

const base::Error& kTimeoutLike() {
  static const base::Error timeout = base::Error::New("i/o timeout");
  return timeout;
}

// A byte source over `data` that hands out at most `chunk` bytes per read and
// then reports `end` (kEOF unless told otherwise).
struct MemorySource {
  std::string data;
  size_t chunk = 1 << 30;
  base::Error end = base::kEOF;
  size_t pos = 0;
  size_t reads = 0;

  ReadFunc Func() {
    return [this](char* buf, size_t len) -> base::Result<size_t> {
      ++reads;
      if (pos == data.size()) return end;
      size_t n = std::min({len, chunk, data.size() - pos});
      std::memcpy(buf, data.data() + pos, n);
      pos += n;
      return n;
    };
  }
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

struct Boundary {
  size_t length;
  std::string prefix;
};

const Boundary kBoundaries[] = {
    {0, Bytes({0x00})},
    {127, Bytes({0x7F})},
    {128, Bytes({0x80, 0x80})},
    {16383, Bytes({0xBF, 0xFF})},
    {16384, Bytes({0xC0, 0x40, 0x00})},
    {2097151, Bytes({0xDF, 0xFF, 0xFF})},
    {2097152, Bytes({0xE0, 0x20, 0x00, 0x00})},
    {0x0FFFFFFF, Bytes({0xEF, 0xFF, 0xFF, 0xFF})},
};

TEST(CodecTest, EncodesEveryBoundaryAndDecodesItBack) {
  for (const auto& b : kBoundaries) {
    SCOPED_TRACE(b.length);
    std::string word(b.length, 'x');
    std::string buf;
    ASSERT_FALSE(writeWord(buf, word));
    ASSERT_EQ(buf.size(), b.prefix.size() + b.length);
    EXPECT_EQ(buf.substr(0, b.prefix.size()), b.prefix);

    // Decode the word back, then an empty word ending the sentence.
    MemorySource src;
    src.data = std::move(buf);
    src.data.push_back('\0');
    BufferedReader reader(src.Func());
    auto got = ReadSentence(reader);
    ASSERT_FALSE(got.err) << got.err.Text();
    if (b.length == 0) {
      EXPECT_TRUE(got.value.Words().empty());
    } else {
      ASSERT_EQ(got.value.Words().size(), 1u);
      EXPECT_EQ(got.value.Words()[0].size(), b.length);
      EXPECT_EQ(got.value.Words()[0], word);
    }
  }
}

TEST(CodecTest, RefusesWordsBeyondTheFourBytePrefix) {
  std::string word(0x10000000, 'y');
  std::string buf = "keep";
  base::Error err = writeWord(buf, word);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "routerosapi: word of 268435456 bytes exceeds the protocol limit");
  EXPECT_EQ(buf, "keep");

  int writes = 0;
  err = WriteSentence([&](std::string_view) { ++writes; return base::Error(); },
                      {"/ok", word});
  EXPECT_EQ(err.Text(), "routerosapi: word of 268435456 bytes exceeds the protocol limit");
  EXPECT_EQ(writes, 0);
}

TEST(CodecTest, WritesOneSentenceInOneWrite) {
  std::vector<std::string> writes;
  auto writer = [&](std::string_view d) {
    writes.emplace_back(d);
    return base::Error();
  };
  ASSERT_FALSE(WriteSentence(writer, {"!done"}));
  ASSERT_FALSE(WriteSentence(writer, {}));
  ASSERT_FALSE(WriteSentence(writer, {"/login", std::string(200, 'n')}));
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], Bytes({0x05, '!', 'd', 'o', 'n', 'e', 0x00}));
  EXPECT_EQ(writes[1], Bytes({0x00}));
  EXPECT_EQ(writes[2], "\x06/login" + Bytes({0x80, 0xC8}) + std::string(200, 'n') + Bytes({0}));
}

TEST(CodecTest, WrapsTheWritersError) {
  const base::Error broken = base::Error::New("broken pipe");
  base::Error err = WriteSentence([&](std::string_view) { return broken; }, {"/quit"});
  EXPECT_EQ(err.Text(), "routerosapi: write sentence: broken pipe");
  EXPECT_TRUE(err.Is(broken));
}

TEST(CodecTest, DecodesEveryFourByteFirstByte) {
  for (int b0 = 0xF0; b0 <= 0xFF; ++b0) {
    MemorySource src;
    src.data = Bytes({b0, 0, 0, 0, 5}) + "hello" + Bytes({0});
    BufferedReader reader(src.Func());
    auto got = ReadSentence(reader);
    ASSERT_FALSE(got.err) << b0 << ": " << got.err.Text();
    EXPECT_EQ(got.value.Words(), std::vector<std::string>{"hello"});
  }
}

TEST(CodecTest, ReadLimitIsOneAboveTheWriteLimit) {
  // 0x10000000 announced is accepted: the read fails only on the missing bytes.
  MemorySource at;
  at.data = Bytes({0xF0, 0x10, 0x00, 0x00, 0x00}) + "abc";
  BufferedReader r1(at.Func());
  auto got = ReadSentence(r1);
  EXPECT_EQ(got.err.Text(), "routerosapi: read word: unexpected EOF");

  MemorySource over;
  over.data = Bytes({0xF0, 0x10, 0x00, 0x00, 0x01});
  BufferedReader r2(over.Func());
  got = ReadSentence(r2);
  EXPECT_EQ(got.err.Text(), "routerosapi: word of 268435457 bytes exceeds the protocol limit");

  MemorySource max;
  max.data = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  BufferedReader r3(max.Func());
  got = ReadSentence(r3);
  EXPECT_EQ(got.err.Text(), "routerosapi: word of 4294967295 bytes exceeds the protocol limit");
}

TEST(CodecTest, AnnouncedLengthIsNotAllocatedBeforeItsBytesArrive) {
  // 256 MiB announced, 100 KiB sent, then the stream ends: the word's storage
  // must stay near what arrived. The source checks the room it is offered.
  MemorySource src;
  src.data = Bytes({0xF0, 0x10, 0x00, 0x00, 0x00}) + std::string(100 * 1024, 'z');
  size_t largestRoom = 0;
  ReadFunc inner = src.Func();
  BufferedReader reader([&](char* buf, size_t len) {
    largestRoom = std::max(largestRoom, len);
    return inner(buf, len);
  });
  auto got = ReadSentence(reader);
  EXPECT_EQ(got.err.Text(), "routerosapi: read word: unexpected EOF");
  EXPECT_LE(largestRoom, 256u * 1024);
}

// A sentence with a one-byte prefix, a two-byte prefix and a four-byte
// prefix; the offsets at which a prefix starts (cut exactly there, the
// reader's EOF comes back unchanged), and the [start, end) of the prefixes
// longer than a byte.
struct Truncations {
  std::string full;
  std::vector<size_t> prefixStarts;
  std::vector<std::pair<size_t, size_t>> prefixes;
};
Truncations ThreePrefixSentence() {
  Truncations t;
  (void)writeWord(t.full, "!re");
  (void)writeWord(t.full, std::string(300, 'a'));
  t.full += Bytes({0xF0, 0x00, 0x00, 0x00, 0x03}) + "xyz";
  t.full.push_back('\0');
  t.prefixStarts = {0, 4, 4 + 2 + 300, 4 + 2 + 300 + 8};
  t.prefixes = {{4, 6}, {306, 311}};
  return t;
}

TEST(CodecTest, EveryTruncationFails) {
  const auto [full, prefixStarts, prefixes] = ThreePrefixSentence();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " chunk " << chunk);
      MemorySource src;
      src.data = full.substr(0, cut);
      src.chunk = chunk;
      BufferedReader reader(src.Func(), 16);
      auto got = ReadSentence(reader);
      ASSERT_TRUE(got.err);
      EXPECT_TRUE(got.value.Words().empty());
      bool atPrefix = std::find(prefixStarts.begin(), prefixStarts.end(), cut) != prefixStarts.end();
      bool afterFirst = false, inPrefix = false;
      for (auto [b, e] : prefixes) {
        afterFirst = afterFirst || cut == b + 1;
        inPrefix = inPrefix || (cut > b + 1 && cut < e);
      }
      if (atPrefix) {
        EXPECT_EQ(got.err, base::kEOF) << got.err.Text();
      } else if (afterFirst) {
        EXPECT_TRUE(got.err.Is(base::kEOF)) << got.err.Text();
        EXPECT_EQ(got.err.Text(), "routerosapi: read length prefix: EOF");
      } else if (inPrefix) {
        EXPECT_TRUE(got.err.Is(base::kUnexpectedEOF)) << got.err.Text();
        EXPECT_EQ(got.err.Text(), "routerosapi: read length prefix: unexpected EOF");
      } else {
        // Inside a word's bytes: the EOF is wrapped, cleanly or part-way.
        EXPECT_TRUE(got.err.Is(base::kEOF) || got.err.Is(base::kUnexpectedEOF)) << got.err.Text();
        EXPECT_TRUE(got.err.Text().starts_with("routerosapi: read word: ")) << got.err.Text();
      }
    }
  }
  // Cut right after the first prefix byte of a long prefix: no further byte.
  MemorySource src;
  src.data = Bytes({0xF0});
  BufferedReader reader(src.Func());
  EXPECT_EQ(ReadSentence(reader).err.Text(), "routerosapi: read length prefix: EOF");
}

// The scan of bytes as they arrive agrees with ReadSentence: whole only once
// the last byte is in, and each cut named where the stream would end.
TEST(CodecTest, ScanFindsWholeSentencesAndNamesEveryCut) {
  const auto [full, prefixStarts, prefixes] = ThreePrefixSentence();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut " << cut);
    const SentenceScan scan = ScanSentence(std::string_view(full).substr(0, cut));
    EXPECT_EQ(scan.complete, 0u);
    EXPECT_FALSE(scan.err);
    bool inPrefix = false;
    for (auto [b, e] : prefixes) inPrefix = inPrefix || (cut > b && cut < e);
    if (std::find(prefixStarts.begin(), prefixStarts.end(), cut) != prefixStarts.end()) {
      EXPECT_EQ(scan.cut, SentenceScan::Cut::kBoundary);
      EXPECT_EQ(CutShort(scan.cut, base::kEOF), base::kEOF);
    } else if (inPrefix) {
      EXPECT_EQ(scan.cut, SentenceScan::Cut::kPrefix);
      EXPECT_EQ(CutShort(scan.cut, base::kEOF).Text(),
                "routerosapi: read length prefix: unexpected EOF");
    } else {
      EXPECT_EQ(scan.cut, SentenceScan::Cut::kWord);
      EXPECT_GT(scan.missing, 0u);
      const base::Error err = CutShort(scan.cut, kTimeoutLike());
      EXPECT_EQ(err.Text(), "routerosapi: read word: i/o timeout");
      EXPECT_TRUE(err.Is(kTimeoutLike()));
    }
  }
  // Whole, with the next sentence's first bytes behind it.
  std::vector<std::string_view> words;
  const std::string more = full + Bytes({0x05}) + "!do";
  const SentenceScan whole = ScanSentence(more, &words);
  EXPECT_EQ(whole.complete, full.size());
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "!re");
  EXPECT_EQ(words[1].size(), 300u);
  EXPECT_EQ(words[2], "xyz");
  // A word over the read limit can never be read: said at once.
  EXPECT_EQ(ScanSentence(Bytes({0xF0, 0x10, 0x00, 0x00, 0x01})).err.Text(),
            "routerosapi: word of 268435457 bytes exceeds the protocol limit");
}

// Fed the bytes as they arrive, the scanner goes on from where it stopped
// and says at each cut what a scan from the start says; the size it knows
// counts a word from its prefix on, before the word's bytes.
TEST(CodecTest, ScannerGoesOnFromWhereItStopped) {
  const auto [full, prefixStarts, prefixes] = ThreePrefixSentence();
  const std::string more = full + Bytes({0x05}) + "!do";
  for (size_t step : {size_t{1}, size_t{3}, size_t{64}}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    SentenceScanner scanner;
    SentenceScan last;
    for (size_t have = 0;; have = std::min(have + step, more.size())) {
      const std::string_view arrived = std::string_view(more).substr(0, have);
      last = scanner.Scan(arrived);
      const SentenceScan fresh = ScanSentence(arrived);
      ASSERT_EQ(last.complete, fresh.complete) << have;
      EXPECT_EQ(last.cut, fresh.cut) << have;
      EXPECT_EQ(last.missing, fresh.missing) << have;
      EXPECT_EQ(last.atLeast, fresh.atLeast) << have;
      EXPECT_EQ(last.words, fresh.words) << have;
      if (have == more.size()) break;
    }
    ASSERT_EQ(last.complete, full.size());
    EXPECT_EQ(last.atLeast, full.size());
    ASSERT_EQ(last.words, 3u);
    const std::vector<std::string> words = SentenceWords(std::string_view(full), last.words);
    EXPECT_EQ(words, (std::vector<std::string>{"!re", std::string(300, 'a'), "xyz"}));
    // The next sentence, after a reset, from its own first byte.
    scanner.Reset();
    const SentenceScan next = scanner.Scan(std::string_view(more).substr(full.size()));
    EXPECT_EQ(next.cut, SentenceScan::Cut::kWord);
    EXPECT_EQ(next.missing, 2u);
    EXPECT_EQ(next.atLeast, 7u);
  }
  // What the size counts at each kind of cut.
  const struct {
    std::string bytes;
    size_t atLeast;
    size_t words;
  } cuts[] = {
      {"", 1, 0},                                                // the empty word at the least
      {Bytes({0x03}) + "!r", 5, 1},                              // the word's bytes announced
      {Bytes({0xC0, 0x40}), 3, 0},                               // a three-byte prefix, cut short
      {Bytes({0xEF, 0xFF, 0xFF, 0xFF}), 4 + 0x0FFFFFFF + 1, 1},  // announced, none arrived
      {Bytes({0x01}) + "x" + Bytes({0x80, 0x00}), 4, 1},         // ended by a two-byte empty word
  };
  for (const auto& c : cuts) {
    const SentenceScan scan = ScanSentence(c.bytes);
    EXPECT_EQ(scan.atLeast, c.atLeast) << c.bytes.size();
    EXPECT_EQ(scan.words, c.words) << c.bytes.size();
  }
}

TEST(CodecTest, ReadErrorsKeepTheirCause) {
  const base::Error timeout = base::Error::New("i/o timeout");
  MemorySource src;
  src.data = Bytes({0x05}) + "!do";
  src.end = timeout;
  BufferedReader reader(src.Func());
  auto got = ReadSentence(reader);
  EXPECT_EQ(got.err.Text(), "routerosapi: read word: i/o timeout");
  EXPECT_TRUE(got.err.Is(timeout));

  MemorySource none;
  none.end = timeout;
  BufferedReader r2(none.Func());
  EXPECT_EQ(ReadSentence(r2).err, timeout);
}

TEST(CodecTest, ReadsSentencesBackToBackThroughOneBuffer) {
  MemorySource src;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(writeWord(src.data, "!re"));
    ASSERT_FALSE(writeWord(src.data, "=n=" + std::to_string(i)));
    src.data.push_back('\0');
  }
  src.data.push_back('\0');  // an empty sentence
  ASSERT_FALSE(writeWord(src.data, std::string(10000, 'q')));
  src.data.push_back('\0');
  BufferedReader reader(src.Func(), 4096);
  for (int i = 0; i < 3; ++i) {
    auto got = ReadSentence(reader);
    ASSERT_FALSE(got.err);
    EXPECT_EQ(got.value.String(), "!re =n=" + std::to_string(i));
  }
  auto empty = ReadSentence(reader);
  ASSERT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.Words().empty());
  auto big = ReadSentence(reader);
  ASSERT_FALSE(big.err);
  EXPECT_EQ(big.value.Words()[0], std::string(10000, 'q'));
  EXPECT_EQ(ReadSentence(reader).err, base::kEOF);
}

TEST(CodecTest, SourceThatMakesNoProgressFails) {
  BufferedReader reader([](char*, size_t) -> base::Result<size_t> { return size_t{0}; });
  auto got = ReadSentence(reader);
  EXPECT_TRUE(got.err);
}

}  // namespace
}  // namespace korbo::routerosapi
