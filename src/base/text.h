#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korbo::base {

/// `s` without leading and trailing white space, as Unicode defines it
/// (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
/// U+202F, U+205F, U+3000). Invalid UTF-8 is left as it is.
std::string_view TrimSpace(std::string_view s);

/// `s` in double quotes with quotes, backslashes, control characters,
/// characters that print as nothing and invalid UTF-8 escaped (\", \\, \n,
/// \t, \xNN, \uNNNN), so that a name taken from a file or a router can
/// neither break a log line nor hide in it.
std::string Quote(std::string_view s);

/// `s` with ASCII letters turned to lower case; other bytes unchanged.
std::string ToLower(std::string_view s);

/// Whether `a` and `b` are equal without regard to the case of ASCII letters
/// (the letters reply words and JSON keys are made of); other bytes must match.
bool EqualFold(std::string_view a, std::string_view b);

/// Number of Unicode code points in valid UTF-8 `s` (an invalid byte counts
/// as one).
size_t CodePointCount(std::string_view s);

/// Byte length of the first `n` code points of `s`, counted as
/// CodePointCount counts them.
size_t CodePointPrefix(std::string_view s, size_t n);

/// `s` when it has at most `max` code points; otherwise its first max-1
/// code points, trimmed, and "…". REQUIRES: max >= 1.
std::string Shorten(std::string_view s, size_t max);

/// Whether `s` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

/// Strict number parsing for values read from devices: the whole of `s` must
/// be the number, with no blanks, no '+', no hex and no wrap-around. A value
/// out of the type's range gives none, as does anything else.
/// ParseUint64: ASCII digits only ("0", "4294967296"; not "-1").
std::optional<uint64_t> ParseUint64(std::string_view s);
/// ParseInt64: ASCII digits after an optional '-' ("-3").
std::optional<int64_t> ParseInt64(std::string_view s);
/// ParseDecimal: a finite decimal number, optionally signed with '-', with
/// an optional fraction and exponent ("24.1", "-12", "1e3"); none for
/// "inf", "nan", ".5", "5." and the like.
std::optional<double> ParseDecimal(std::string_view s);

}  // namespace korbo::base
