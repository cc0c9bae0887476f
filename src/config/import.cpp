/*
 * Turns pasted text into a list of routers, each with the reason why it cannot be added, if there
 * is one. A line that is neither blank nor a comment is split into fields, given the common
 * credentials, normalized, and checked against the existing routers and the lines before it. A bad
 * line is returned with its problem instead of ending the run, so the caller gets the good and the
 * bad ones together.
 */
#include "config/import.h"

#include <unordered_map>

#include "base/text.h"
#include "config/entry.h"

namespace korbo::config {

namespace {

constexpr const char* kLineForm =
    "Write a line as an address, or as a name, a comma and an address; put a name that "
    "holds a comma in double quotes.";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The comma-separated fields of one line, or why the line cannot be split.
struct Fields {
  std::vector<std::string> values;
  std::string problem;
};

// Walks the line once with i, one field per pass. A comma at the very end still gives an empty
// field after it: "Home," becomes Home and an empty address. On a problem, the fields read before
// it stay in values.
Fields splitFields(std::string_view line) {
  Fields f;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
          value += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          // Both quotes are consumed for the one that is stored, and the field stays open.
          value += '"';
          ++i;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed) {
        f.problem = "A double quote is not closed.";
        return f;
      }
      while (i < line.size() && isBlank(line[i])) ++i;
      if (i < line.size() && line[i] != ',') {
        f.problem = "Only a comma may follow a closing double quote.";
        return f;
      }
    } else {
      size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      value = std::string(base::TrimSpace(line.substr(i, end - i)));
      i = end;
    }
    f.values.push_back(std::move(value));
    if (i >= line.size()) return f;
    ++i;  // past the comma
  }
}

}  // namespace

std::vector<ImportLine> ParseImport(std::string_view text, const Router& common,
                                    const std::vector<Router>& existing) {
  std::vector<ImportLine> out;
  // First router of each key: the duplicate check stays linear for a paste
  // of thousands of lines, and CheckEntry still words the problem.
  std::unordered_map<std::string, Router> seen;
  for (const Router& r : existing) seen.emplace(r.Key(), r);

  int number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also takes off the carriage return of a CRLF line end, which would otherwise stick
    // to the address.
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    // Counted before the skip below, so that the number matches the line the user sees.
    ++number;
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;

    ImportLine got;
    got.line = number;
    got.router.Username = common.Username;
    got.router.Password = common.Password;
    got.router.UseTLS = common.UseTLS;
    got.router.InsecureSkipVerify = common.InsecureSkipVerify;
    Fields f = splitFields(line);
    // Set only when the split succeeded, so the more exact message about a quote is not
    // overwritten.
    if (f.problem.empty() && f.values.size() > 2) f.problem = kLineForm;
    if (f.values.size() == 1) {
      got.router.Address = f.values[0];
    } else if (f.values.size() >= 2) {
      got.router.Name = f.values[0];
      got.router.Address = f.values[1];
    }
    // Done before the key is made, so that blanks cannot hide a duplicate.
    got.router = NormalizeEntry(std::move(got.router));
    if (!f.problem.empty()) {
      got.problem = std::move(f.problem);
      out.push_back(std::move(got));
      continue;
    }
    const std::string key = got.router.Key();
    std::vector<Router> same;
    if (auto it = seen.find(key); it != seen.end()) same.push_back(it->second);
    for (const EntryProblem& p : CheckEntry(got.router, same, std::nullopt)) {
      if (!got.problem.empty()) got.problem += ' ';
      got.problem += p.message;
    }
    // Recorded even if the line has a problem, so a later line with the same key is compared with
    // it.
    seen.emplace(key, got.router);
    out.push_back(std::move(got));
  }
  return out;
}

}  // namespace korbo::config
