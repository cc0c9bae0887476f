#include "routerosapi/codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace korbo::routerosapi {

namespace {

// A source that keeps answering "0 bytes, no error" would spin forever.
constexpr int kMaxEmptyReads = 100;
// A word's storage never runs further ahead of the bytes that have arrived
// than this (or than the bytes received so far, which doubles it): a peer
// that announces a huge word and sends nothing cannot make us allocate it.
constexpr size_t kGrowStep = 64 * 1024;

const base::Error kNoProgress = base::Error::New("routerosapi: byte source made no progress");

base::Error limitError(uint64_t length) {
  return base::Errorf("routerosapi: word of {} bytes exceeds the protocol limit", length);
}

// Reads n (1..4) bytes for a length prefix: kEOF when none arrives,
// kUnexpectedEOF when the stream ends part-way.
base::Error readBytes(BufferedReader& reader, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    auto b = reader.ReadByte();
    if (b.err) {
      if (i > 0 && b.err.Is(base::kEOF)) return base::kUnexpectedEOF;
      return b.err;
    }
    out[i] = b.value;
  }
  return {};
}

// What a length prefix's first byte says: how many bytes follow it (0 to 4)
// and the length's high bits that it carries.
std::pair<int, uint32_t> prefixStart(uint8_t b0) {
  if (b0 < 0x80) return {0, b0};
  if (b0 < 0xC0) return {1, b0 & 0x3Fu};
  if (b0 < 0xE0) return {2, b0 & 0x1Fu};
  if (b0 < 0xF0) return {3, b0 & 0x0Fu};
  return {4, 0};  // the bits of the first byte are not used
}

base::Result<uint32_t> readLength(BufferedReader& reader) {
  auto first = reader.ReadByte();
  if (first.err) return first.err;
  auto [extra, length] = prefixStart(first.value);
  if (extra == 0) return length;
  uint8_t more[4];
  if (base::Error err = readBytes(reader, more, extra)) {
    return base::Wrapf(err, "routerosapi: read length prefix: {}", err);
  }
  for (int i = 0; i < extra; ++i) length = (length << 8) | more[i];
  return length;
}

}  // namespace

BufferedReader::BufferedReader(ReadFunc source, size_t size) : source_(std::move(source)) {
  buf_.resize(std::max<size_t>(size, 16));
}

base::Result<uint8_t> BufferedReader::ReadByte() {
  if (pos_ == end_) {
    for (int tries = 0;; ++tries) {
      if (tries == kMaxEmptyReads) return kNoProgress;
      auto got = source_(buf_.data(), buf_.size());
      if (got.err) return got.err;
      if (got.value > 0) {
        pos_ = 0;
        end_ = std::min(got.value, buf_.size());
        break;
      }
    }
  }
  return static_cast<uint8_t>(buf_[pos_++]);
}

base::Error BufferedReader::ReadFull(std::string& out, size_t n) {
  const size_t start = out.size();
  // Bytes already buffered first.
  const size_t buffered = std::min(end_ - pos_, n);
  out.append(buf_.data() + pos_, buffered);
  pos_ += buffered;
  size_t have = buffered;

  // How a read of the source ends the word early: the right error, and no
  // partial word left behind.
  auto fail = [&](const base::Error& err) {
    out.resize(start);
    if (err.Is(base::kEOF)) return have == 0 ? base::kEOF : base::kUnexpectedEOF;
    return err;
  };

  if (n - have < buf_.size()) {
    // A short word: refill the buffer, so that what follows stays buffered.
    int empty = 0;
    while (have < n) {
      auto got = source_(buf_.data(), buf_.size());
      if (got.err) return fail(got.err);
      if (got.value == 0) {
        if (++empty == kMaxEmptyReads) return fail(kNoProgress);
        continue;
      }
      empty = 0;
      pos_ = 0;
      end_ = std::min(got.value, buf_.size());
      const size_t take = std::min(end_, n - have);
      out.append(buf_.data(), take);
      pos_ = take;
      have += take;
    }
    return {};
  }

  // A long word: read straight into chunks that grow only as bytes arrive
  // (never more than max(64 KiB, bytes so far) ahead). Once the rest of the
  // word is no larger than what has already arrived, allocating the whole
  // word costs at most twice what the peer has really sent: the chunks move
  // into it and the rest is read in place, so most bytes are copied once.
  std::vector<std::pair<std::unique_ptr<char[]>, size_t>> chunks;
  // Fills [dst, dst + size) from the source; the error that ends the word.
  auto fill = [&](char* dst, size_t size) -> base::Error {
    size_t filled = 0;
    int empty = 0;
    while (filled < size) {
      auto got = source_(dst + filled, size - filled);
      if (got.err) return fail(got.err);
      if (got.value == 0) {
        if (++empty == kMaxEmptyReads) return fail(kNoProgress);
        continue;
      }
      empty = 0;
      const size_t take = std::min(got.value, size - filled);
      filled += take;
      have += take;
    }
    return {};
  };
  while (n - have > std::max(kGrowStep, have)) {
    const size_t size = std::max(kGrowStep, have);
    std::unique_ptr<char[]> chunk(new char[size]);
    if (base::Error err = fill(chunk.get(), size)) return err;
    chunks.emplace_back(std::move(chunk), size);
  }
  size_t at = out.size();
  out.resize(start + n);
  for (const auto& [chunk, size] : chunks) {
    std::memcpy(out.data() + at, chunk.get(), size);
    at += size;
  }
  chunks.clear();
  return fill(out.data() + at, start + n - at);
}

base::Error writeWord(std::string& buffer, std::string_view word) {
  const uint64_t l = word.size();
  if (l > kMaxWriteWord) return limitError(l);
  if (l < 0x80) {
    buffer.push_back(static_cast<char>(l));
  } else if (l < 0x4000) {
    const char p[2] = {static_cast<char>(0x80 | (l >> 8)), static_cast<char>(l & 0xFF)};
    buffer.append(p, 2);
  } else if (l < 0x200000) {
    const char p[3] = {static_cast<char>(0xC0 | (l >> 16)), static_cast<char>((l >> 8) & 0xFF),
                       static_cast<char>(l & 0xFF)};
    buffer.append(p, 3);
  } else {
    const char p[4] = {static_cast<char>(0xE0 | (l >> 24)), static_cast<char>((l >> 16) & 0xFF),
                       static_cast<char>((l >> 8) & 0xFF), static_cast<char>(l & 0xFF)};
    buffer.append(p, 4);
  }
  buffer.append(word);
  return {};
}

base::Result<std::string> EncodeSentence(const std::vector<std::string>& words) {
  size_t total = 1;
  for (const auto& w : words) total += w.size() + 4;
  std::string buffer;
  buffer.reserve(std::min<size_t>(total, kMaxWriteWord + 16));
  for (const auto& w : words) {
    if (base::Error err = writeWord(buffer, w)) return err;
  }
  buffer.push_back('\0');
  return buffer;
}

base::Error WriteSentence(const WriteFunc& writer, const std::vector<std::string>& words) {
  auto buffer = EncodeSentence(words);
  if (buffer.err) return buffer.err;
  if (base::Error err = writer(buffer.value)) {
    return base::Wrapf(err, "routerosapi: write sentence: {}", err);
  }
  return {};
}

SentenceScan SentenceScanner::Scan(std::string_view buffered) {
  SentenceScan scan;
  size_t extra = 0;  // of a prefix cut short
  while (complete_ == 0 && !err_) {
    if (at_ >= buffered.size()) {
      scan.cut = at_ == buffered.size() ? SentenceScan::Cut::kBoundary : SentenceScan::Cut::kWord;
      scan.missing = at_ - buffered.size();
      break;
    }
    auto [prefixExtra, length] = prefixStart(static_cast<uint8_t>(buffered[at_]));
    extra = static_cast<size_t>(prefixExtra);
    if (buffered.size() - at_ - 1 < extra) {
      // Read again from the prefix's first byte next time: at most four bytes.
      scan.cut = SentenceScan::Cut::kPrefix;
      scan.missing = extra - (buffered.size() - at_ - 1);
      break;
    }
    for (size_t i = 1; i <= extra; ++i) {
      length = (length << 8) | static_cast<uint8_t>(buffered[at_ + i]);
    }
    if (length == 0) {
      complete_ = at_ + 1 + extra;
      break;
    }
    at_ += 1 + extra + length;  // atLeast counts even a word that can never be read
    if (length > kMaxReadWord) {
      err_ = limitError(length);
      break;
    }
    ++words_;
  }
  scan.complete = complete_;
  scan.err = err_;
  scan.words = words_;
  if (complete_ > 0) {
    scan.cut = SentenceScan::Cut::kBoundary;
    scan.missing = 0;
    scan.atLeast = complete_;
  } else if (scan.cut == SentenceScan::Cut::kPrefix) {
    scan.atLeast = at_ + 1 + extra;
  } else {
    scan.atLeast = at_ + 1;  // the empty word at the least
  }
  return scan;
}

namespace {

// Calls fn(word) for each word of a sentence a scan found whole.
template <class Fn>
void eachWord(std::string_view whole, Fn fn) {
  size_t at = 0;
  while (at < whole.size()) {
    auto [extra, length] = prefixStart(static_cast<uint8_t>(whole[at]));
    for (int i = 1; i <= extra; ++i) length = (length << 8) | static_cast<uint8_t>(whole[at + i]);
    at += 1 + static_cast<size_t>(extra);
    if (length == 0) return;
    fn(whole.substr(at, length));
    at += length;
  }
}

}  // namespace

SentenceScan ScanSentence(std::string_view buffered, std::vector<std::string_view>* words) {
  SentenceScanner scanner;
  SentenceScan scan = scanner.Scan(buffered);
  if (words) {
    words->clear();
    if (scan.complete > 0) {
      words->reserve(scan.words);
      eachWord(buffered.substr(0, scan.complete), [&](std::string_view w) { words->push_back(w); });
    }
  }
  return scan;
}

std::vector<std::string> SentenceWords(std::string_view whole, size_t words) {
  std::vector<std::string> out;
  out.reserve(words);
  eachWord(whole, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

base::Error CutShort(SentenceScan::Cut cut, const base::Error& err) {
  if (cut == SentenceScan::Cut::kBoundary) return err;
  const base::Error cause = err.Is(base::kEOF) ? base::kUnexpectedEOF : err;
  if (cut == SentenceScan::Cut::kPrefix) {
    return base::Wrapf(cause, "routerosapi: read length prefix: {}", cause);
  }
  return base::Wrapf(cause, "routerosapi: read word: {}", cause);
}

base::Result<Sentence> ReadSentence(BufferedReader& reader) {
  std::vector<std::string> words;
  // Most replies fit; a print reply's row grows from here once or twice.
  words.reserve(8);
  for (;;) {
    auto length = readLength(reader);
    if (length.err) return length.err;
    if (length.value == 0) return Sentence(std::move(words));
    if (length.value > kMaxReadWord) return limitError(length.value);
    std::string word;
    if (base::Error err = reader.ReadFull(word, length.value)) {
      return base::Wrapf(err, "routerosapi: read word: {}", err);
    }
    words.push_back(std::move(word));
  }
}

}  // namespace korbo::routerosapi
