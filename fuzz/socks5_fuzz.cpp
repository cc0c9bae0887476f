// Reads what a SOCKS5 proxy (or anything posing as one) answers, in the
// order the client reads it: the method choice, the answer to the user name
// and password when that method was chosen, then the CONNECT reply. The
// CONNECT reply is read twice, grown the client's way and in one piece, and
// both must agree with the reply's layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/socks5_reply.h"

#include "check.h"

using korbo::proxy::ConnectReplySize;
using korbo::proxy::ParseAuthReply;
using korbo::proxy::ParseMethodReply;

using korbo::fuzz::check;

namespace {

constexpr std::string_view kProxy = "127.0.0.1:1080";
constexpr std::string_view kTarget = "router.example:8728";

// A failure's text names the proxy and never comes back empty.
void checkError(const korbo::base::Error& err) {
  check(err.Text().rfind("socks5: proxy 127.0.0.1:1080 ", 0) == 0);
}

// The size the reply's own bytes say it has, or 0 when they say it cannot
// be read (or the bytes end before they tell).
size_t layoutSize(std::string_view r) {
  if (r.size() < 4 || static_cast<unsigned char>(r[0]) != 5 || r[1] != 0) return 0;
  switch (r[3]) {
    case 1:
      return 10;
    case 4:
      return 22;
    case 3:
      return r.size() < 5 ? 0 : 7 + static_cast<unsigned char>(r[4]);
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: whether credentials were offered.
  const bool offeredPassword = data[0] & 1;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  if (in.size() < 2) return 0;
  auto method = ParseMethodReply(in.substr(0, 2), kProxy, offeredPassword);
  if (method.err) {
    checkError(method.err);
  } else {
    check(static_cast<unsigned char>(in[0]) == 5);
    check(method.value == 0 || (method.value == 2 && offeredPassword));
    check(static_cast<unsigned char>(in[1]) == method.value);
  }
  // Past a refusal the rest of the input is still read as what would follow,
  // so that one input reaches every step.
  in.remove_prefix(2);
  if (method.value == 2) {
    if (in.size() < 2) return 0;
    auto err = ParseAuthReply(in.substr(0, 2), kProxy);
    if (err) checkError(err);
    check(!err == (in[1] == 0));
    in.remove_prefix(2);
  }

  // Grown as the client reads it: to each size asked for, never past it.
  std::string got;
  korbo::base::Result<size_t> grown;
  for (;;) {
    grown = ConnectReplySize(got, kProxy, kTarget);
    if (grown.err) {
      checkError(grown.err);
      break;
    }
    if (grown.value <= got.size()) {
      check(grown.value == got.size());
      break;
    }
    if (grown.value > in.size()) break;  // the proxy stopped early
    got.assign(in.substr(0, grown.value));
  }
  // In one piece: the same answer, whatever follows the reply.
  auto whole = ConnectReplySize(in, kProxy, kTarget);
  if (grown.err || whole.err) {
    check(grown.err.Text() == whole.err.Text());
    check(layoutSize(in) == 0);
  } else if (grown.value == got.size()) {
    check(whole.value == grown.value);
    check(layoutSize(in) == grown.value);
    check(grown.value >= 7 && grown.value <= 7 + 255);
  } else {
    check(whole.value > in.size());
  }
  return 0;
}
