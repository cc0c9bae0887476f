/*
 * Looks up and splits the words of one API sentence. Attr compares whole "=name=" prefixes and
 * stops at the first match, while Attrs collects what SplitAttr accepts through ForEachAttr, so a
 * repeated key can give the two different values.
 */
#include "routerosapi/sentence.h"

#include "base/text.h"

namespace korbo::routerosapi {

std::string_view Sentence::Reply() const {
  // front() on an empty vector is undefined, so a sentence without words gets an empty view.
  if (words_.empty()) return {};
  return words_.front();
}

bool Sentence::Is(std::string_view word) const { return base::EqualFold(Reply(), word); }

std::pair<std::string, bool> Sentence::Attr(std::string_view name) const {
  std::string prefix;
  prefix.reserve(name.size() + 2);
  prefix.append("=").append(name).append("=");
  for (size_t i = 1; i < words_.size(); ++i) {
    std::string_view w = words_[i];
    if (w.size() >= prefix.size() && w.compare(0, prefix.size(), prefix) == 0) {
      return {std::string(w.substr(prefix.size())), true};
    }
  }
  return {std::string(), false};
}

bool Sentence::SplitAttr(std::string_view word, std::string_view& key, std::string_view& value) {
  if (word.empty() || word.front() != '=') return false;
  std::string_view rest = word.substr(1);
  // Searched after the leading sign, so only the first sign behind the key splits: "=a=b=c" gives
  // "a" and "b=c", and "==x" finds it at 0 and is refused.
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  key = rest.substr(0, eq);
  value = rest.substr(eq + 1);
  return true;
}

std::map<std::string, std::string> Sentence::Attrs() const {
  std::map<std::string, std::string> out;
  ForEachAttr([&out](std::string_view key, std::string_view value) {
    out[std::string(key)] = std::string(value);
  });
  return out;
}

std::string Sentence::String() const {
  std::string out;
  for (size_t i = 0; i < words_.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words_[i]);
  }
  return out;
}

}  // namespace korbo::routerosapi
