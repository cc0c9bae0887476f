/*
 * Turns the bytes a SOCKS5 proxy sends back into a chosen login method, a login verdict, or the
 * number of bytes its CONNECT reply takes up. Nothing is remembered between calls, so a caller
 * passes each reply from its first byte. Where an error has a payload, its type tells the proxy's
 * own failure (net::ProxyFailure) from the target's network error (std::error_code).
 */
#include "proxy/socks5_reply.h"

#include <asio/error.hpp>

#include <string>
#include <system_error>

#include "net/conn.h"

namespace korbo::proxy {

namespace {

constexpr unsigned char kNoAcceptableMethod = 0xFF;
// Version, reply code, reserved, address type.
constexpr size_t kConnectHead = 4;

// Plain char may be signed, and then 0xFF would read as -1, match no constant above 127 and shrink
// a length. The index is not checked, so callers must know the byte is there.
unsigned char byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The proxy's own failure, marked so that it is not taken for the router's.
template <class... Args>
base::Error proxyError(net::ProxyFailure::Kind kind, fmt::format_string<Args...> f,
                       Args&&... args) {
  return base::Error::WithPayload(fmt::format(f, std::forward<Args>(args)...),
                                  net::ProxyFailure{kind});
}

constexpr auto kLogin = net::ProxyFailure::Kind::kLoginRefused;
constexpr auto kOther = net::ProxyFailure::Kind::kOther;

}  // namespace

base::Result<unsigned char> ParseMethodReply(std::string_view reply, std::string_view proxy,
                                             bool offeredPassword) {
  // The version goes first because the second byte means nothing otherwise: FF FF is reported as
  // version 255, not as a refusal of every method.
  if (byteAt(reply, 0) != kSocksVersion) {
    return proxyError(kOther, "socks5: proxy {} is not a SOCKS5 server (version {} in its reply)",
                      proxy, byteAt(reply, 0));
  }
  const unsigned char method = byteAt(reply, 1);
  if (method == kNoAcceptableMethod) {
    if (offeredPassword) {
      return proxyError(
          kOther, "socks5: proxy {} accepts none of the offered authentication methods", proxy);
    }
    return proxyError(kLogin, "socks5: proxy {} requires authentication, but no user name is set",
                      proxy);
  }
  // Without an offered password, method 2 falls through to the next test and fails there as not
  // offered.
  if (method == kMethodPassword && offeredPassword) return method;
  if (method != kMethodNone) {
    return proxyError(kOther,
                      "socks5: proxy {} chose authentication method {}, which was not offered",
                      proxy, method);
  }
  return method;
}

base::Error ParseAuthReply(std::string_view reply, std::string_view proxy) {
  // Any status but 0 is a refusal, 0x80 as much as 1.
  if (byteAt(reply, 1) != 0) {
    return proxyError(kLogin, "socks5: proxy {} refused the user name or password", proxy);
  }
  return {};
}

std::string ReplyText(unsigned char code) {
  switch (code) {
    case 0:
      return "succeeded";
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return fmt::format("unknown reply code {}", code);
  }
}

base::Result<size_t> ConnectReplySize(std::string_view got, std::string_view proxy,
                                      std::string_view target) {
  // Asking for the whole head first keeps the reads of bytes 0, 1 and 3 below in range.
  if (got.size() < kConnectHead) return kConnectHead;
  if (byteAt(got, 0) != kSocksVersion) {
    return base::Errorf("socks5: proxy {} sent a reply of version {}", proxy, byteAt(got, 0));
  }
  const unsigned char code = byteAt(got, 1);
  // A refusal is reported from the head alone, before the address type is looked at, so a refusal
  // with an odd type still gives its real reason.
  if (code != 0) {
    std::string text = fmt::format("socks5: proxy {} could not connect to {}: {}", proxy, target,
                                   ReplyText(code));
    // The router's own answer, as the proxy reports it.
    std::error_code ec;
    if (code == 3) ec = asio::error::network_unreachable;
    if (code == 4) ec = asio::error::host_unreachable;
    if (code == 5) ec = asio::error::connection_refused;
    // Other codes leave `ec` at zero, which tests false, and get an error of text only.
    if (ec) return base::Error::WithPayload(std::move(text), ec);
    return base::Error::New(std::move(text));
  }
  // The bound address and port follow; all of it is read, so that the
  // router's first bytes are not taken for part of it.
  switch (byteAt(got, 3)) {
    case kAtypIPv4:
      return kConnectHead + 4 + 2;
    case kAtypIPv6:
      return kConnectHead + 16 + 2;
    case kAtypDomain:
      // The name's length is the byte at index 4, readable only once 5 bytes are there.
      if (got.size() < kConnectHead + 1) return kConnectHead + 1;
      // For a 4-letter name: 4 + 1 + 4 + 2 = 11 bytes.
      return kConnectHead + 1 + byteAt(got, kConnectHead) + 2;
    default:
      return base::Errorf("socks5: proxy {} replied with unknown address type {}", proxy,
                          byteAt(got, 3));
  }
}

}  // namespace korbo::proxy
