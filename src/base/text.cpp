/*
 * Trims, quotes, folds, counts and shortens text, and parses numbers strictly. The UTF-8 helpers
 * step through a string by the length decodeRune returns, and each decides for itself what its 0,
 * an invalid byte, means: trimming stops there, quoting escapes the byte, counting takes it as
 * one, and validation fails. The case helpers look at single bytes instead. The number parsers
 * check the shape of the input first and leave range checks to from_chars.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace korbo::base {
namespace {

// Decodes one UTF-8 code point at s[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8.
size_t decodeRune(std::string_view s, size_t i, char32_t* out) {
  // Unsigned, because a plain char may be signed: byte 0xC3 would then be negative and pass the
  // ASCII test below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  size_t n;
  char32_t r;
  // The smallest code point that needs n bytes. Anything below it is an overlong form: C0 AF
  // decodes to 0x2F, which is under 0x80, and is refused.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before the loop reads its missing
  // bytes.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03, then (0x03 << 6) | 0x29 gives
    // 0xE9.
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *out = r;
  return n;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the white-space code point that ends at s[end) (0 if none).
size_t spaceBefore(std::string_view s, size_t end) {
  // Three bytes are enough, since the longest white space in isSpace, such as U+3000, takes three.
  // A decode counts only when it uses exactly the n bytes up to `end`. For U+00A0, bytes C2 A0, n
  // = 1 sees a lone continuation byte and gets 0, then n = 2 matches.
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    char32_t r;
    if (decodeRune(s, end - n, &r) == n) return isSpace(r) ? n : 0;
  }
  return 0;
}

bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD) return false;  // soft hyphen: invisible in most fonts
  if (r >= 0x2028 && r <= 0x2029) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t r;
    size_t n = decodeRune(s, start, &r);
    if (n == 0 || !isSpace(r)) break;
    start += n;
  }
  // When everything was white space, start already equals the size, so this loop is skipped and
  // the result is empty.
  size_t end = s.size();
  while (end > start) {
    size_t n = spaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, &r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      // Moves on by one byte only, so that valid text right after a bad byte is still decoded as
      // such.
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          // Copies the original bytes, so printable text beyond ASCII comes out unchanged.
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding ASCII keeps the length, so unequal sizes cannot match; this also keeps b[i] in range
  // below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t CodePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    char32_t r;
    size_t n = decodeRune(s, i, &r);
    i += n == 0 ? 1 : n;
  }
  return count;
}

size_t CodePointPrefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (; n > 0 && i < s.size(); --n) {
    char32_t r;
    size_t len = decodeRune(s, i, &r);
    // Must advance just as CodePointCount does, or Shorten would cut at a different place than it
    // measured.
    i += len == 0 ? 1 : len;
  }
  return i;
}

std::string Shorten(std::string_view s, size_t max) {
  if (CodePointCount(s) <= max) return std::string(s);
  // One code point is kept free for the ellipsis. With "Home router" and max 6, the head is "Home
  // ", trimmed to "Home", and the result has five code points. A max of 0 would wrap around in max
  // - 1.
  std::string_view head = s.substr(0, CodePointPrefix(s, max - 1));
  return std::string(TrimSpace(head)) + "\u2026";
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is digits, optionally after a '-' when `sign` allows one.
bool allDigits(std::string_view s, bool sign) {
  // Drops one sign at most: "--3" leaves "-3", whose '-' is no digit. A lone "-" leaves nothing
  // and fails the next test.
  if (sign && !s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

template <class T>
std::optional<T> parseWhole(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // A value too large for T is reported through ec; the end check demands that the whole input was
  // used.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint64_t> ParseUint64(std::string_view s) {
  if (!allDigits(s, false)) return std::nullopt;
  return parseWhole<uint64_t>(s);
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  if (!allDigits(s, true)) return std::nullopt;
  return parseWhole<int64_t>(s);
}

std::optional<double> ParseDecimal(std::string_view s) {
  // from_chars takes "inf", "nan" and hex forms in some modes; the shape is
  // checked first: -?digits(.digits)?([eE][+-]?digits)?
  size_t i = 0;
  // Steps over a run of digits and reports whether there was at least one, which is what refuses
  // "5.", ".5" and "1e".
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return std::nullopt;
  }
  // Anything left over fails: "24.1V" stops at index 4 of 5.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The shape check lets "1e999" through; it is refused here as out of range for a double.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace korbo::base
