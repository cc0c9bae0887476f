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
  z_stream zs{};
  // 16 + 15 window bits: the gzip wrapper rather than zlib's.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for everything: one call finishes.
  const int ret = deflate(&zs, Z_FINISH);
  const size_t size = zs.total_out;
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace korbo::metrics
