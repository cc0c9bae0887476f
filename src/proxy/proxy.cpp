#include "proxy/proxy.h"

#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "proxy/socks5.h"

namespace korbo::proxy {

net::DialFunc Dialer(const config::Proxy& proxy) {
  if (!proxy.Enabled()) return nullptr;
  std::optional<Socks5Client::Credentials> creds;
  std::string user(base::TrimSpace(proxy.Username));
  if (!user.empty()) creds = Socks5Client::Credentials{user, proxy.Password};
  auto client = std::make_shared<const Socks5Client>(proxy.Endpoint(), std::move(creds));
  return [client](const base::Token& token, std::string_view network, std::string_view address) {
    return client->Dial(token, network, address);
  };
}

net::DialFunc refused(base::Error cause) {
  return [cause](const base::Token&, std::string_view, std::string_view) {
    return base::Result<net::ConnPtr>(base::Wrapf(cause, "proxy: {}", cause));
  };
}

}  // namespace korbo::proxy
