#include "routerosapi/client.h"

#include <optional>

#include "base/text.h"
#include "net/address.h"
#include "net/dial.h"
#include "net/tls.h"
#include "routerosapi/client_internal.h"

namespace korbo::routerosapi {

using base::Clock;
using namespace std::chrono_literals;

const base::Error kClientClosed = base::Error::New("routerosapi: client is closed");

namespace {

constexpr std::chrono::nanoseconds kDefaultTimeout = 5s;
constexpr size_t kReadBuffer = 4096;

base::Error trapError(TrapError trap) {
  std::string text = trap.Error();
  return base::Error::WithPayload(std::move(text), std::move(trap));
}

}  // namespace

std::string TrapError::Error() const {
  if (Message.empty()) return "routerosapi: device returned an error: " + Raw.String();
  if (Category.empty()) return "routerosapi: device returned an error: " + Message;
  return fmt::format("routerosapi: device returned an error: {} (category {})", Message, Category);
}

std::string fatalError::Error() const {
  return "routerosapi: device closed the connection: " + (Message.empty() ? Raw.String() : Message);
}

std::vector<std::string> buildCommand(std::string_view command,
                                      const std::vector<std::string>& attributes) {
  std::vector<std::string> words;
  words.reserve(attributes.size() + 1);
  words.emplace_back(command);
  for (const auto& a : attributes) {
    if (!a.empty() && (a.front() == '=' || a.front() == '?')) {
      words.push_back(a);
    } else {
      words.push_back("=" + a);
    }
  }
  return words;
}

Client::Client(net::ConnPtr conn, std::chrono::nanoseconds timeout)
    : conn_(std::move(conn)),
      reader_([c = conn_.get()](char* buf, size_t len) { return c->Read(buf, len); }, kReadBuffer),
      timeout_(timeout) {}

Client::~Client() { (void)Close(); }

Clock::time_point Client::deadline(const base::Token& token) const {
  const Clock::time_point d =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout_);
  if (auto td = token.Deadline(); td && *td < d) return *td;
  return d;
}

base::Result<std::vector<Sentence>> Client::run(const base::Token& token,
                                                const std::vector<std::string>& words) {
  std::lock_guard lock(mu_);
  if (closed_) return kClientClosed;
  if (base::Error err = conn_->SetDeadline(deadline(token))) {
    return base::Wrapf(err, "routerosapi: set deadline: {}", err);
  }
  // Ends a blocked read or write once the token ends. Declared after the
  // lock, so it is deregistered (waiting for a running callback) before the
  // lock is released.
  net::Conn* conn = conn_.get();
  base::Token::Registration watcher =
      token.OnDone([conn] { (void)conn->SetDeadline(Clock::now()); });

  const std::string& first = words.front();
  if (base::Error err = WriteSentence([conn](std::string_view d) { return conn->Write(d); }, words)) {
    if (base::Error tokenErr = token.Err()) {
      return base::Wrapf(tokenErr, "routerosapi: send {}: {}", first, tokenErr);
    }
    return err;
  }

  std::vector<Sentence> replies;
  replies.reserve(2);  // the usual one row and "!done"
  std::optional<TrapError> trap;
  base::Error trapErr;
  for (;;) {
    auto read = ReadSentence(reader_);
    if (read.err) {
      base::Error reported = read.err;
      if (base::Error tokenErr = token.Err()) {
        reported = tokenErr;
      } else if (read.err.Is(base::kEOF) || read.err.Is(base::kUnexpectedEOF)) {
        reported = base::kUnexpectedEOF;
      }
      if (trap) {
        return {std::move(replies),
                base::Wrapf(trapErr, "{} (the reply was cut short: {})", trapErr, reported)};
      }
      return {std::move(replies),
              base::Wrapf(reported, "routerosapi: read reply for {}: {}", first, reported)};
    }
    Sentence& s = read.value;
    if (s.Is("!done")) {
      replies.push_back(std::move(s));
      return {std::move(replies), trapErr};
    }
    if (s.Is("!trap")) {
      if (!trap) {
        trap = TrapError{s.Attr("category").first, s.Attr("message").first, s};
        trapErr = trapError(*trap);
      }
      replies.push_back(std::move(s));
      continue;
    }
    if (s.Is("!fatal")) {
      fatalError fatal{s.Attr("message").first, s};
      replies.push_back(std::move(s));
      (void)closeLocked();
      std::string text = fatal.Error();
      return {std::move(replies), base::Error::WithPayload(std::move(text), std::move(fatal))};
    }
    replies.push_back(std::move(s));
  }
}

base::Result<std::vector<Sentence>> Client::Run(const base::Token& token, std::string_view command,
                                                const std::vector<std::string>& attributes) {
  auto result = run(token, buildCommand(command, attributes));
  if (result.err) return result.err;
  std::erase_if(result.value, [](const Sentence& s) { return !s.Is("!re"); });
  return std::move(result.value);
}

base::Error Client::Close() {
  std::lock_guard lock(mu_);
  return closeLocked();
}

base::Error Client::closeLocked() {
  if (closed_) return {};
  closed_ = true;
  return conn_->Close();
}

base::Result<std::unique_ptr<Client>> Dial(const base::Token& token, const DialOptions& options) {
  const std::chrono::nanoseconds timeout =
      options.Timeout > std::chrono::nanoseconds::zero() ? options.Timeout : kDefaultTimeout;
  const auto stepTimeout = std::chrono::duration_cast<Clock::duration>(timeout);
  if (base::TrimSpace(options.Address).empty()) {
    return base::Errorf("routerosapi: address is empty");
  }

  // Without a deadline of its own, each step gets the time-out T.
  auto stepToken = [&]() -> std::pair<base::Token, base::CancelFunc> {
    if (token.Deadline()) return {token, [] {}};
    return base::WithTimeout(token, stepTimeout);
  };

  net::DialFunc dial = options.Dial;
  if (!dial) {
    dial = [stepTimeout](const base::Token& t, std::string_view, std::string_view address) {
      return net::DialTCP(t, address, stepTimeout);
    };
  }
  net::ConnPtr conn;
  {
    auto [dialToken, release] = stepToken();
    auto dialed = dial(dialToken, "tcp", options.Address);
    release();
    if (!dialed.err && !dialed.value) dialed.err = base::Errorf("no connection");
    if (dialed.err) {
      return base::Wrapf(dialed.err, "routerosapi: connect to {}: {}", options.Address, dialed.err);
    }
    conn = std::move(dialed.value);
  }

  if (options.UseTLS) {
    auto split = net::SplitHostPort(options.Address);
    const std::string serverName = split.err ? options.Address : split.value.first;
    auto [tlsToken, release] = stepToken();
    auto tls = net::ClientTLS(tlsToken, std::move(conn), serverName, options.InsecureSkipVerify);
    release();
    if (tls.err) {  // ClientTLS has closed the plain connection
      return base::Wrapf(tls.err, "routerosapi: TLS handshake with {}: {}", options.Address, tls.err);
    }
    conn = std::move(tls.value);
  }

  std::unique_ptr<Client> client(new Client(std::move(conn), timeout));
  if (base::Error err = client->login(token, options.Username, options.Password)) {
    (void)client->Close();
    return err;
  }
  return client;
}

}  // namespace korbo::routerosapi
