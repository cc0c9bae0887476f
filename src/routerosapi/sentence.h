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
  /// Calls fn(key, value) for every "=key=value" attribute after the first
  /// word, in order, without copying them.
  template <class Fn>
  void ForEachAttr(Fn&& fn) const {
    for (size_t i = 1; i < words_.size(); ++i) {
      std::string_view key, value;
      if (SplitAttr(words_[i], key, value)) fn(key, value);
    }
  }
  /// All words joined with single spaces.
  std::string String() const;

  friend bool operator==(const Sentence&, const Sentence&) = default;

 private:
  // Splits an "=key=value" word; false when it is no attribute (no leading
  // sign, no second sign, or an empty key).
  static bool SplitAttr(std::string_view word, std::string_view& key, std::string_view& value);

  std::vector<std::string> words_;
};

}  // namespace korbo::routerosapi
