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
/// Encodes `words` and the terminating empty word, then one write.
[[nodiscard]] base::Error WriteSentence(const WriteFunc& writer, const std::vector<std::string>& words);
/// Reads one sentence (possibly without words).
base::Result<Sentence> ReadSentence(BufferedReader& reader);

}  // namespace korbo::routerosapi
