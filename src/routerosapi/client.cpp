#include "routerosapi/client.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "net/address.h"
#include "routerosapi/client_internal.h"

namespace korbo::routerosapi {

using base::Clock;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

const base::Error kClientClosed = base::Error::New("routerosapi: client is closed");

namespace {

constexpr std::chrono::nanoseconds kDefaultTimeout = 5s;
using Replies = base::Result<std::vector<Sentence>>;
// Bytes asked of the stream per read, and at most ahead of what has arrived
// while a long word comes in.
constexpr size_t kReadBuffer = 4096;
constexpr size_t kMaxReadAhead = 64 * 1024;
// A buffer that a long reply grew beyond this is let go once it is empty.
constexpr size_t kMaxIdleBuffer = 64 * 1024;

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

Client::Client(net::StreamPtr stream, std::chrono::nanoseconds timeout)
    : stream_(std::move(stream)), timeout_(timeout) {}

Client::~Client() { (void)Close(); }

// What one exchange has gathered, kept by run() so that it survives the
// exchange being cut short.
struct Client::exchange {
  enum class Stage { kWrite, kRead, kDone };
  Stage stage = Stage::kWrite;
  SentenceScan::Cut cut = SentenceScan::Cut::kBoundary;  // of the read under way
  base::Error encodeErr;  // the request cannot be encoded
  base::Error ioErr;      // the stream's error that ended the exchange
  std::vector<Sentence> replies;
  std::optional<TrapError> trap;
  base::Error trapErr;
  base::Error fatal;  // a "!fatal" reply's error
};

net::Task<base::Result<Sentence>> Client::readSentence(SentenceScan::Cut& cut) {
  std::vector<std::string_view> words;
  for (;;) {
    SentenceScan scan = ScanSentence(pending_, &words);
    if (scan.err) {
      cut = SentenceScan::Cut::kBoundary;  // reported as it stands
      co_return scan.err;
    }
    if (scan.complete > 0) {
      Sentence s(std::vector<std::string>(words.begin(), words.end()));
      pending_.erase(0, scan.complete);
      if (pending_.empty() && pending_.capacity() > kMaxIdleBuffer) pending_ = std::string();
      co_return s;
    }
    cut = scan.cut;
    // Room for what is missing, within limits: the buffer grows only as
    // bytes arrive, so a peer announcing a huge word cannot make us allocate it.
    const size_t want = std::clamp(scan.missing, kReadBuffer, kMaxReadAhead);
    const size_t had = pending_.size();
    pending_.resize(had + want);
    auto got = co_await stream_->Read(pending_.data() + had, want);
    pending_.resize(had + (got.err ? 0 : got.value));
    if (got.err) co_return got.err;
  }
}

net::Task<void> Client::talk(exchange& x, const std::vector<std::string>& words) {
  auto request = EncodeSentence(words);
  if (request.err) {
    x.encodeErr = request.err;
    co_return;
  }
  if (base::Error err = co_await stream_->Write(request.value)) {
    x.ioErr = err;
    co_return;
  }
  x.stage = exchange::Stage::kRead;
  x.replies.reserve(2);  // the usual one row and "!done"
  for (;;) {
    auto read = co_await readSentence(x.cut);
    if (read.err) {
      x.ioErr = read.err;
      co_return;
    }
    x.cut = SentenceScan::Cut::kBoundary;
    Sentence& s = read.value;
    if (s.Is("!done")) {
      x.replies.push_back(std::move(s));
      x.stage = exchange::Stage::kDone;
      co_return;
    }
    if (s.Is("!trap")) {
      if (!x.trap) {
        x.trap = TrapError{s.Attr("category").first, s.Attr("message").first, s};
        x.trapErr = trapError(*x.trap);
      }
      x.replies.push_back(std::move(s));
      continue;
    }
    if (s.Is("!fatal")) {
      fatalError fatal{s.Attr("message").first, s};
      x.replies.push_back(std::move(s));
      std::string text = fatal.Error();
      x.fatal = base::Error::WithPayload(std::move(text), std::move(fatal));
      x.stage = exchange::Stage::kDone;
      co_return;
    }
    x.replies.push_back(std::move(s));
  }
}

net::Task<base::Result<std::vector<Sentence>>> Client::run(base::Token token,
                                                           std::vector<std::string> words) {
  if (!turn_) turn_ = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor,
                                                           Clock::time_point::max());
  while (busy_ && !closed_) {
    // The exchange under way cancels the timer when it ends.
    std::error_code ignored;
    co_await turn_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (closed_) co_return kClientClosed;
  busy_ = true;
  struct turnOver {
    Client* c;
    ~turnOver() {
      c->busy_ = false;
      c->turn_->cancel();
    }
  } over{this};

  const std::string& first = words.front();
  if (base::Error err = token.Err()) {
    // An ended token sends nothing.
    co_return base::Wrapf(err, "routerosapi: send {}: {}", first, err);
  }
  exchange x;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout_);
  auto ended = co_await (talk(x, words) || net::Expiry(token, deadline));
  if (x.fatal) {
    (void)Close();
    co_return Replies{std::move(x.replies), x.fatal};
  }
  if (x.stage == exchange::Stage::kDone) co_return Replies{std::move(x.replies), x.trapErr};
  if (closed_) co_return kClientClosed;
  const base::Error tokenErr = token.Err();
  // Cut short by the bound: the token's error once it has ended, else the
  // exchange's own time-out.
  base::Error cause = x.ioErr;
  if (ended.index() == 1 || tokenErr) cause = tokenErr ? tokenErr : net::kTimeout;
  if (x.encodeErr) co_return x.encodeErr;
  if (x.stage == exchange::Stage::kWrite) {
    if (tokenErr) co_return base::Wrapf(tokenErr, "routerosapi: send {}: {}", first, tokenErr);
    co_return base::Wrapf(cause, "routerosapi: write sentence: {}", cause);
  }
  base::Error reported;
  if (tokenErr) {
    reported = tokenErr;
  } else if (cause.Is(base::kEOF) || cause.Is(base::kUnexpectedEOF)) {
    reported = base::kUnexpectedEOF;
  } else {
    reported = CutShort(x.cut, cause);
  }
  if (x.trap) {
    co_return Replies{std::move(x.replies),
               base::Wrapf(x.trapErr, "{} (the reply was cut short: {})", x.trapErr, reported)};
  }
  co_return Replies{std::move(x.replies),
             base::Wrapf(reported, "routerosapi: read reply for {}: {}", first, reported)};
}

net::Task<base::Result<std::vector<Sentence>>> Client::Run(base::Token token, std::string command,
                                                           std::vector<std::string> attributes) {
  auto result = co_await run(std::move(token), buildCommand(command, attributes));
  if (result.err) co_return result.err;
  std::erase_if(result.value, [](const Sentence& s) { return !s.Is("!re"); });
  co_return std::move(result.value);
}

base::Error Client::Close() {
  if (closed_) return {};
  closed_ = true;
  stream_->Close();
  if (turn_) turn_->cancel();
  return {};
}

net::Task<base::Result<std::unique_ptr<Client>>> Dial(base::Token token, DialOptions options) {
  const std::chrono::nanoseconds timeout =
      options.Timeout > std::chrono::nanoseconds::zero() ? options.Timeout : kDefaultTimeout;
  const auto stepTimeout = std::chrono::duration_cast<Clock::duration>(timeout);
  if (base::TrimSpace(options.Address).empty()) {
    co_return base::Errorf("routerosapi: address is empty");
  }

  // Without a deadline of its own, each step gets the time-out T.
  auto stepToken = [&]() -> std::pair<base::Token, base::CancelFunc> {
    if (token.Deadline()) return {token, [] {}};
    return base::WithTimeout(token, stepTimeout);
  };

  net::DialFunc dial = options.Dial;
  if (!dial) {
    dial = [stepTimeout](base::Token t, std::string, std::string address) {
      return net::Connect(std::move(t), std::move(address), stepTimeout);
    };
  }
  net::StreamPtr stream;
  {
    auto [dialToken, release] = stepToken();
    auto dialed = co_await dial(dialToken, "tcp", options.Address);
    release();
    if (!dialed.err && !dialed.value) dialed.err = base::Errorf("no connection");
    if (dialed.err) {
      co_return base::Wrapf(dialed.err, "routerosapi: connect to {}: {}", options.Address,
                            dialed.err);
    }
    stream = std::move(dialed.value);
  }

  if (options.UseTLS) {
    auto split = net::SplitHostPort(options.Address);
    std::string serverName = split.err ? options.Address : split.value.first;
    auto [tlsToken, release] = stepToken();
    auto tls = co_await net::StartTLS(tlsToken, std::move(stream), std::move(serverName),
                                      options.InsecureSkipVerify);
    release();
    if (tls.err) {  // StartTLS has closed the plain stream
      co_return base::Wrapf(tls.err, "routerosapi: TLS handshake with {}: {}", options.Address,
                            tls.err);
    }
    stream = std::move(tls.value);
  }

  std::unique_ptr<Client> client(new Client(std::move(stream), timeout));
  if (base::Error err = co_await client->login(token, options.Username, options.Password)) {
    (void)client->Close();
    co_return err;
  }
  co_return client;
}

}  // namespace korbo::routerosapi
