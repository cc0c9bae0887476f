#pragma once
// The gzip content coding of a scrape. Prometheus always asks for it, and
// a large scrape's text shrinks by more than ten times.

#include <optional>
#include <string>
#include <string_view>

namespace korbo::metrics {

/// Whether an Accept-Encoding header value (null: none) accepts gzip: a
/// "gzip" or "*" coding whose q is not 0.
bool AcceptsGzip(const char* acceptEncoding);

/// `data` gzip-compressed at zlib's fastest level (the scrape's CPU counts
/// more than a few bytes); none when zlib fails.
std::optional<std::string> Gzip(std::string_view data);

}  // namespace korbo::metrics
