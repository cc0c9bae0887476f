#include "metrics/gzip.h"

#include <zlib.h>

#include "base/text.h"

namespace korbo::metrics {

bool AcceptsGzip(const char* acceptEncoding) {
  if (acceptEncoding == nullptr) return false;
  std::string_view rest(acceptEncoding);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view coding = base::TrimSpace(item.substr(0, semi));
    if (!base::EqualFold(coding, "gzip") && coding != "*") continue;
    if (semi == std::string_view::npos) return true;
    // "q=0", "q=0.0", "q=0.000": refused; any other weight accepts.
    std::string_view q = base::TrimSpace(item.substr(semi + 1));
    if (q.size() < 2 || !base::EqualFold(q.substr(0, 2), "q=")) return true;
    q.remove_prefix(2);
    const bool zero =
        !q.empty() && q[0] == '0' && q.find_first_not_of("0.", 0) == std::string_view::npos;
    if (!zero) return true;
  }
  return false;
}

std::optional<std::string> Gzip(std::string_view data) {
  GzipPieces deflater;
  GzipPiece whole;
  if (!deflater.Deflate(data, whole)) return std::nullopt;
  const GzipPiece* pieces[] = {&whole};
  return GzipPieces::Join(pieces);
}

GzipPieces::GzipPieces() {
  // Raw deflate: Join writes the gzip wrapper around the pieces.
  ok_ = deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipPieces::~GzipPieces() {
  if (ok_) deflateEnd(&zs_);
}

bool GzipPieces::Deflate(std::string_view text, GzipPiece& out) {
  if (!ok_) return false;
  out.Size = text.size();
  out.CRC = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // A full flush ends the piece on a byte boundary and forgets what came
  // before it, so the next piece refers to nothing in this one.
  out.Deflated.resize(deflateBound(&zs_, static_cast<uLong>(text.size())) + 16);
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs_.avail_in = static_cast<uInt>(text.size());
  zs_.next_out = reinterpret_cast<Bytef*>(out.Deflated.data());
  zs_.avail_out = static_cast<uInt>(out.Deflated.size());
  const int ret = deflate(&zs_, Z_FULL_FLUSH);
  const bool done = ret == Z_OK && zs_.avail_in == 0 && zs_.avail_out > 0;
  out.Deflated.resize(out.Deflated.size() - zs_.avail_out);
  if (!done) {
    // What is left in the compressor belongs to no piece.
    deflateReset(&zs_);
    return false;
  }
  return true;
}

std::string GzipPieces::Join(std::span<const GzipPiece* const> pieces) {
  size_t size = 10 + 2 + 8;
  for (const GzipPiece* p : pieces) size += p->Deflated.size();
  std::string out;
  out.reserve(size);
  // The gzip header: deflate, no name or time, fastest level, Unix.
  out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10);
  uLong crc = 0;
  uint64_t total = 0;
  for (const GzipPiece* p : pieces) {
    out += p->Deflated;
    crc = crc32_combine(crc, p->CRC, static_cast<z_off_t>(p->Size));
    total += p->Size;
  }
  // An empty final block (fixed codes) ends the deflate stream.
  out.append("\x03\x00", 2);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((total >> (8 * i)) & 0xff);
  return out;
}

}  // namespace korbo::metrics
