#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbo::routerosapi {

/// One API sentence: an ordered list of words (byte strings, carried as they
/// are). In a reply the first word is the reply word ("!re", "!done" ...).
class Sentence {
 public:
  Sentence() = default;
  explicit Sentence(std::vector<std::string> words) : words_(std::move(words)) {}

  const std::vector<std::string>& Words() const { return words_; }
  std::vector<std::string>& Words() { return words_; }

  /// The first word, or "" for a sentence without words.
  std::string_view Reply() const;
  /// Whether Reply() equals `word` without regard to letter case.
  bool Is(std::string_view word) const;
  /// The value of the first "=name=value" word after the first word.
  std::pair<std::string, bool> Attr(std::string_view name) const;
  /// Every "=key=value" attribute after the first word; later keys win.
  std::map<std::string, std::string> Attrs() const;
  /// All words joined with single spaces.
  std::string String() const;

  friend bool operator==(const Sentence&, const Sentence&) = default;

 private:
  std::vector<std::string> words_;
};

}  // namespace korbo::routerosapi
