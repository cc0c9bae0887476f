// Reads sentences from arbitrary bytes, as a router (or anything posing as
// one) may send them, then checks that what was read encodes and decodes
// back to the same words, that the scan of bytes as they arrive (the
// client's way) agrees with the reader on the first sentence, and that the
// scan carried on across arrivals says at each what a scan from the start
// says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "routerosapi/codec.h"

using korbo::routerosapi::BufferedReader;
using korbo::routerosapi::ReadSentence;
using korbo::routerosapi::Sentence;

namespace {

// A source over `data` handing out at most `chunk` bytes per read.
korbo::routerosapi::ReadFunc Source(const uint8_t* data, size_t size, size_t chunk, size_t& pos) {
  return [=, &pos](char* buf, size_t len) -> korbo::base::Result<size_t> {
    if (pos == size) return korbo::base::kEOF;
    size_t n = std::min({len, chunk, size - pos});
    std::memcpy(buf, data + pos, n);
    pos += n;
    return n;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the bytes arrive: one at a time up to whole.
  const size_t chunk = 1 + (data[0] % 64) * 97;
  ++data;
  --size;
  {
    std::vector<std::string_view> words;
    const auto scan = korbo::routerosapi::ScanSentence(
        std::string_view(reinterpret_cast<const char*>(data), size), &words);
    size_t at = 0;
    BufferedReader first(Source(data, size, chunk, at), 4096);
    auto read = ReadSentence(first);
    if (scan.complete > 0) {
      if (scan.err || read.err || read.value.Words().size() != words.size()) std::abort();
      for (size_t i = 0; i < words.size(); ++i) {
        if (read.value.Words()[i] != words[i]) std::abort();
      }
    } else if (!read.err) {
      std::abort();  // the reader found a sentence the scan says is not whole
    }
    // The same bytes arriving `chunk` at a time, scanned on from where the
    // last arrival left off.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    korbo::routerosapi::SentenceScanner scanner;
    for (size_t have = 0;; have = std::min(have + chunk, size)) {
      const auto on = scanner.Scan(all.substr(0, have));
      const auto fresh = korbo::routerosapi::ScanSentence(all.substr(0, have));
      if (on.complete != fresh.complete || on.cut != fresh.cut || on.missing != fresh.missing ||
          on.atLeast != fresh.atLeast || on.words != fresh.words ||
          on.err.Text() != fresh.err.Text()) {
        std::abort();
      }
      if (on.complete > 0) {
        if (on.atLeast != on.complete) std::abort();
        const auto whole = korbo::routerosapi::SentenceWords(all.substr(0, on.complete), on.words);
        if (whole.size() != words.size()) std::abort();
        for (size_t i = 0; i < whole.size(); ++i) {
          if (whole[i] != words[i]) std::abort();
        }
      }
      if (have == size || on.complete > 0 || on.err) break;
    }
  }
  size_t pos = 0;
  BufferedReader reader(Source(data, size, chunk, pos), 4096);
  for (int i = 0; i < 64; ++i) {
    auto got = ReadSentence(reader);
    if (got.err) {
      if (got.err.Text().empty()) std::abort();
      if (!got.value.Words().empty()) std::abort();  // no partial sentence
      break;
    }
    const Sentence& s = got.value;
    (void)s.Reply();
    (void)s.Attrs();
    (void)s.Attr("message");
    (void)s.String();
    std::string encoded;
    auto writer = [&encoded](std::string_view d) {
      encoded.append(d);
      return korbo::base::Error();
    };
    if (korbo::routerosapi::WriteSentence(writer, s.Words())) std::abort();
    size_t again = 0;
    BufferedReader back(Source(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(),
                               encoded.size(), again));
    auto round = ReadSentence(back);
    if (round.err || round.value != s || again != encoded.size()) std::abort();
  }
  return 0;
}
