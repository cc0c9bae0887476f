#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "routerosapi/sentence.h"

namespace korbo::routerosapi {

/// Largest word WriteSentence accepts (the four-byte prefix's limit).
inline constexpr uint64_t kMaxWriteWord = 0x0FFFFFFF;
/// Largest word ReadSentence accepts.
inline constexpr uint64_t kMaxReadWord = 0x10000000;

/// A byte source: reads 1..len bytes, or fails (base::kEOF at the end).
using ReadFunc = std::function<base::Result<size_t>(char* buf, size_t len)>;
/// A byte sink: writes all bytes, or fails.
using WriteFunc = std::function<base::Error(std::string_view data)>;

/// Buffers a byte source so that single bytes are cheap.
class BufferedReader {
 public:
  explicit BufferedReader(ReadFunc source, size_t size = 4096);
  /// One byte; the source's error unchanged on failure.
  base::Result<uint8_t> ReadByte();
  /// Exactly n bytes appended to `out`; kUnexpectedEOF when the stream ends
  /// part-way (kEOF when it ends before the first byte), else the source's error.
  base::Error ReadFull(std::string& out, size_t n);

 private:
  ReadFunc source_;
  std::string buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

/// Appends one encoded word to `buffer`.
[[nodiscard]] base::Error writeWord(std::string& buffer, std::string_view word);
/// Encodes `words` and the terminating empty word.
base::Result<std::string> EncodeSentence(const std::vector<std::string>& words);
/// Encodes `words` and the terminating empty word, then one write.
[[nodiscard]] base::Error WriteSentence(const WriteFunc& writer,
                                        const std::vector<std::string>& words);
/// Reads one sentence (possibly without words).
base::Result<Sentence> ReadSentence(BufferedReader& reader);

/// How far bytes that have arrived hold the next sentence: for readers that
/// gather bytes as they come (a coroutine's stream) and decode a sentence
/// only once it is whole.
struct SentenceScan {
  /// Where the bytes stop when the sentence is not whole yet.
  enum class Cut {
    kBoundary,  // before a length prefix: nothing of it has arrived
    kPrefix,    // inside a length prefix
    kWord,      // inside a word's bytes
  };
  size_t complete = 0;  // the whole sentence's size in bytes; 0 while it is not whole
  Cut cut = Cut::kBoundary;
  size_t missing = 0;  // bytes still missing of the word or prefix being read
  base::Error err;     // a word over kMaxReadWord: the sentence can never be read
  /// The sentence's size in bytes at the least, from what has arrived and
  /// what its length prefixes announce (a word's bytes count as soon as its
  /// prefix is in); its size once whole. A reader can refuse a sentence
  /// over a cap from this before the bytes announced arrive.
  size_t atLeast = 0;
  size_t words = 0;  // words whose length prefix is in (all of them once whole)
};

/// Scans one sentence as its bytes arrive, each byte once: it keeps where
/// the scan stopped (the next length prefix's offset from the sentence's
/// start) and how many words it has passed, and reads only length prefixes.
/// Not thread-safe; one reader owns it.
class SentenceScanner {
 public:
  /// Continues the scan over `buffered`, which starts at the sentence's
  /// first byte and holds at least the bytes the previous call was given
  /// (the same bytes, possibly moved). Once the sentence is whole or can
  /// never be read, the same answer comes back until Reset.
  SentenceScan Scan(std::string_view buffered);
  /// Starts over, for the sentence that follows.
  void Reset() { *this = SentenceScanner(); }

 private:
  size_t at_ = 0;  // where the next length prefix starts; past the bytes in a word
  size_t words_ = 0;
  size_t complete_ = 0;
  base::Error err_;
};

/// Scans `buffered` from a sentence's start, reading only length prefixes.
/// When the sentence is whole and `words` is given, it receives the words.
SentenceScan ScanSentence(std::string_view buffered,
                          std::vector<std::string_view>* words = nullptr);

/// The words of `whole`, a sentence that a scan found whole: exactly
/// scan.complete bytes, holding scan.words words.
std::vector<std::string> SentenceWords(std::string_view whole, size_t words);

/// The error ReadSentence returns when the source fails with `err` at `cut`:
/// `err` itself at a boundary; otherwise wrapped as a failed prefix or word
/// read, with the end of the stream turned into kUnexpectedEOF.
base::Error CutShort(SentenceScan::Cut cut, const base::Error& err);

}  // namespace korbo::routerosapi
