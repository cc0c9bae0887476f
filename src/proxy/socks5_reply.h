#pragma once

// The proxy's side of a SOCKS5 handshake (RFC 1928, RFC 1929) read from
// bytes, apart from the socket so that tests and the fuzzer reach it. Every
// function is pure; error texts name the proxy and, for the CONNECT reply,
// the target, never a credential.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace korbo::proxy {

inline constexpr unsigned char kSocksVersion = 5;
inline constexpr unsigned char kMethodNone = 0;
inline constexpr unsigned char kMethodPassword = 2;
/// Address types, in the CONNECT request and its reply.
inline constexpr unsigned char kAtypIPv4 = 1;
inline constexpr unsigned char kAtypDomain = 3;
inline constexpr unsigned char kAtypIPv6 = 4;
/// Both the answer to the greeting and to the user name and password.
inline constexpr size_t kSocksShortReplySize = 2;

/// The method chosen in the answer to the greeting (`reply`: its 2 bytes):
/// kMethodNone, or kMethodPassword when `offeredPassword`. Fails when the
/// answer is not of version 5 ("socks5: proxy <proxy> is not a SOCKS5 server
/// (version N in its reply)"), accepts no offered method, or picks one that
/// was not offered. The errors carry net::ProxyFailure: kLoginRefused when
/// the proxy requires a login and none is set, kOther otherwise.
/// REQUIRES: reply.size() >= 2.
base::Result<unsigned char> ParseMethodReply(std::string_view reply, std::string_view proxy,
                                             bool offeredPassword);

/// The answer to the user name and password (`reply`: its 2 bytes): fails
/// with "socks5: proxy <proxy> refused the user name or password" unless its
/// status is 0, carrying net::ProxyFailure (kLoginRefused). The version
/// byte is not checked, as proxies differ there.
/// REQUIRES: reply.size() >= 2.
base::Error ParseAuthReply(std::string_view reply, std::string_view proxy);

/// The readable meaning of a CONNECT reply code: "succeeded", "connection
/// refused" ... and for a code RFC 1928 does not define "unknown reply code N".
std::string ReplyText(unsigned char code);

/// The size in bytes of the CONNECT reply at the start of `got`, as far as
/// `got` tells: 4 until the fixed head has arrived, 5 for a domain-name
/// address until its length byte has, then the whole reply's size (10, 22,
/// or 7 + the name's length). The reply is whole once `got` holds that many
/// bytes; read up to the size and call again until then. Bytes past the size
/// are not looked at. Fails once the head shows a version other than 5, an
/// unknown address type, or a refusal: "socks5: proxy <proxy> could not
/// connect to <target>: <ReplyText>", carrying the std::error_code of an
/// unreachable network or host or a refused connection (codes 3, 4, 5).
base::Result<size_t> ConnectReplySize(std::string_view got, std::string_view proxy,
                                      std::string_view target);

}  // namespace korbo::proxy
