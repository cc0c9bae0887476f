/*
 * Turns stored proxy settings into a dial function, or an error into a dial function that reports
 * it on each call. The lambdas returned are not coroutines themselves; they pass what they
 * captured by value to a helper coroutine, whose frame then owns it. A running dial therefore
 * doesn't depend on the lambda that started it.
 */
#include "proxy/proxy.h"

#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "proxy/socks5.h"

namespace korbo::proxy {

namespace {

// The task holds the client: the dial function may be replaced while a dial
// through it goes on.
net::Task<base::Result<net::StreamPtr>> dialThrough(std::shared_ptr<const Socks5Client> client,
                                                    base::Token token, std::string network,
                                                    std::string address) {
  co_return co_await client->Dial(std::move(token), std::move(network), std::move(address));
}

net::Task<base::Result<net::StreamPtr>> fail(base::Error cause) {
  co_return base::Wrapf(cause, "proxy: {}", cause);
}

}  // namespace

net::DialFunc Dialer(const config::Proxy& proxy) {
  if (!proxy.Enabled()) return nullptr;
  std::optional<Socks5Client::Credentials> creds;
  std::string user(base::TrimSpace(proxy.Username));
  // A user name of blanks counts as none: the stored password is then ignored and no login is
  // offered.
  if (!user.empty()) creds = Socks5Client::Credentials{user, proxy.Password};
  auto client = std::make_shared<const Socks5Client>(proxy.Endpoint(), std::move(creds));
  return [client](base::Token token, std::string network, std::string address) {
    return dialThrough(client, std::move(token), std::move(network), std::move(address));
  };
}

net::DialFunc refused(base::Error cause) {
  return [cause](base::Token, std::string, std::string) { return fail(cause); };
}

}  // namespace korbo::proxy
