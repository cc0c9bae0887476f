#pragma once
// The gzip content coding of a scrape. Prometheus always asks for it, and
// a large scrape's text shrinks by more than ten times.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korbo::metrics {

/// Whether an Accept-Encoding header value (null: none) accepts gzip: a
/// "gzip" or "*" coding whose q is not 0.
bool AcceptsGzip(const char* acceptEncoding);

/// `data` gzip-compressed at zlib's fastest level (the scrape's CPU counts
/// more than a few bytes); none when zlib fails.
std::optional<std::string> Gzip(std::string_view data);

/// A piece of a text deflated on its own: it refers to nothing before it, so
/// pieces kept from earlier scrapes and new ones join into one gzip member.
struct GzipPiece {
  std::string Deflated;  // raw deflate, ending byte-aligned
  uint32_t CRC = 0;      // of the text
  size_t Size = 0;       // of the text
};

/// Deflates pieces at zlib's fastest level, with one compressor for all.
class GzipPieces {
 public:
  GzipPieces();
  ~GzipPieces();
  GzipPieces(const GzipPieces&) = delete;
  GzipPieces& operator=(const GzipPieces&) = delete;

  /// `text` deflated into `out`; false when zlib fails.
  bool Deflate(std::string_view text, GzipPiece& out);
  /// The gzip member whose text is the pieces' texts in order.
  static std::string Join(std::span<const GzipPiece* const> pieces);

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace korbo::metrics
