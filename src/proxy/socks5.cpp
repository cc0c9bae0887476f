#include "proxy/socks5.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>

#include <charconv>
#include <utility>

#include "net/address.h"
#include "proxy/socks5_reply.h"

namespace korbo::proxy {

namespace {

using base::Clock;
using namespace asio::experimental::awaitable_operators;

constexpr unsigned char kCmdConnect = 1;
constexpr unsigned char kAuthVersion = 1;

// The proxy connection itself is bounded by the token's deadline; this only
// caps a dial under a token without one.
constexpr Clock::duration kProxyConnectTimeout = std::chrono::seconds(30);

net::Task<base::Error> readFull(net::Stream& conn, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = co_await conn.Read(buf + got, n - got);
    if (r.err) {
      if (r.err.Is(base::kEOF) && got > 0) co_return base::kUnexpectedEOF;
      co_return r.err;
    }
    got += r.value;
  }
  co_return base::Error();
}

}  // namespace

Socks5Client::Socks5Client(std::string proxyAddress, std::optional<Credentials> credentials)
    : proxyAddress_(std::move(proxyAddress)), credentials_(std::move(credentials)) {}

net::Task<base::Result<net::StreamPtr>> Socks5Client::Dial(base::Token token, std::string network,
                                                          std::string address) const {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    co_return base::Errorf("socks5: network \"{}\" is not supported", network);
  }
  if (base::Error err = token.Err()) {
    co_return base::Wrapf(err, "socks5: connect to {} through proxy {}: {}", address,
                          proxyAddress_, err);
  }
  auto dialed = co_await net::Connect(token, proxyAddress_, kProxyConnectTimeout);
  if (dialed.err) {
    // The proxy's own refusal or silence says nothing of the router's.
    co_return viaProxy(base::Error::WithPayload(
        fmt::format("socks5: connect to proxy {}: {}", proxyAddress_, dialed.err),
        net::ProxyFailure{net::ProxyFailure::Kind::kUnreachable}, dialed.err));
  }
  net::StreamPtr conn = std::move(dialed.value);
  // The token's deadline bounds the handshake; its end (cancellation or
  // deadline) cuts a read or write short at once.
  auto done = co_await (handshake(token, *conn, address) ||
                        net::Expiry(token, token.Deadline().value_or(Clock::time_point::max())));
  base::Error err;
  if (done.index() == 0) err = std::get<0>(done);
  if (!err) {
    if (base::Error tokenErr = token.Err()) {
      err = base::Wrapf(tokenErr, "socks5: connect to {} through proxy {}: {}", address,
                        proxyAddress_, tokenErr);
    }
  }
  if (err) {
    conn->Close();
    co_return viaProxy(std::move(err));
  }
  co_return conn;
}

base::Error Socks5Client::viaProxy(base::Error err) const {
  // The proxy's own failures name it, for an alert about the proxy; the
  // text stays as it is.
  if (err.As<net::ProxyFailure>() == nullptr) return err;
  std::string text = err.Text();
  return base::Error::WithPayload(std::move(text), net::ViaProxy{proxyAddress_}, std::move(err));
}

net::Task<base::Error> Socks5Client::handshake(const base::Token& token, net::Stream& conn,
                                               const std::string& address) const {
  const std::string& proxy = proxyAddress_;
  // An I/O failure cut short by the token reports the token's error. Before
  // the connect request only the proxy is involved: its failures are marked
  // so, and not taken for the router's.
  auto ioError = [&](const base::Error& cause, std::string_view step) {
    base::Error e = token.Err() ? token.Err() : cause;
    std::string text = fmt::format("socks5: {} with proxy {}: {}", step, proxy, e);
    if (step == "connect request") return base::Error::Wrap(e, std::move(text));
    return base::Error::WithPayload(std::move(text), net::ProxyFailure{}, e);
  };

  // Build the CONNECT request first: a bad target address fails before any
  // byte is sent.
  auto split = net::SplitHostPort(address);
  if (split.err) co_return base::Wrapf(split.err, "socks5: {}", split.err);
  const auto& [host, portText] = split.value;
  unsigned port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || perr != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    co_return base::Errorf("socks5: invalid port in address {}", address);
  }
  std::string request{static_cast<char>(kSocksVersion), static_cast<char>(kCmdConnect), 0};
  std::error_code notLiteral;
  const asio::ip::address ip = asio::ip::make_address(host, notLiteral);
  if (!notLiteral && ip.is_v4()) {
    request.push_back(static_cast<char>(kAtypIPv4));
    const auto bytes = ip.to_v4().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!notLiteral && ip.is_v6() && ip.to_v6().scope_id() == 0) {
    request.push_back(static_cast<char>(kAtypIPv6));
    const auto bytes = ip.to_v6().to_bytes();
    request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    if (host.empty() || host.size() > 255) {
      co_return base::Errorf("socks5: host name of {} cannot be sent to the proxy", address);
    }
    request.push_back(static_cast<char>(kAtypDomain));
    request.push_back(static_cast<char>(host.size()));
    request.append(host);
  }
  request.push_back(static_cast<char>(port >> 8));
  request.push_back(static_cast<char>(port & 0xFF));

  // Greeting: method 0 alone, or methods 0 and 2 with credentials.
  std::string greeting{static_cast<char>(kSocksVersion)};
  if (credentials_) {
    if (credentials_->Username.size() > 255) {
      co_return base::Errorf("socks5: the proxy user name is longer than 255 bytes");
    }
    if (credentials_->Password.size() > 255) {
      co_return base::Errorf("socks5: the proxy password is longer than 255 bytes");
    }
    greeting += {2, static_cast<char>(kMethodNone), static_cast<char>(kMethodPassword)};
  } else {
    greeting += {1, static_cast<char>(kMethodNone)};
  }
  if (base::Error err = co_await conn.Write(greeting)) co_return ioError(err, "greeting");
  char choice[kSocksShortReplySize];
  if (base::Error err = co_await readFull(conn, choice, sizeof choice)) {
    co_return ioError(err, "greeting");
  }
  auto method = ParseMethodReply({choice, sizeof choice}, proxy, credentials_.has_value());
  if (method.err) co_return method.err;
  if (method.value == kMethodPassword) {
    std::string auth{static_cast<char>(kAuthVersion)};
    auth.push_back(static_cast<char>(credentials_->Username.size()));
    auth.append(credentials_->Username);
    auth.push_back(static_cast<char>(credentials_->Password.size()));
    auth.append(credentials_->Password);
    if (base::Error err = co_await conn.Write(auth)) co_return ioError(err, "authentication");
    char status[kSocksShortReplySize];
    if (base::Error err = co_await readFull(conn, status, sizeof status)) {
      co_return ioError(err, "authentication");
    }
    if (base::Error err = ParseAuthReply({status, sizeof status}, proxy)) co_return err;
  }

  if (base::Error err = co_await conn.Write(request)) co_return ioError(err, "connect request");
  // The reply's size shows as it arrives: its head, then a name's length.
  std::string reply;
  for (;;) {
    auto size = ConnectReplySize(reply, proxy, address);
    if (size.err) co_return size.err;
    if (reply.size() >= size.value) break;
    const size_t have = reply.size();
    reply.resize(size.value);
    if (base::Error err = co_await readFull(conn, reply.data() + have, size.value - have)) {
      co_return ioError(err, "connect request");
    }
  }
  co_return base::Error();
}

}  // namespace korbo::proxy
