#include "routerosapi/client.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "net/address.h"
#include "routerosapi/client_internal.h"

namespace korbo::routerosapi {

using base::Clock;
using namespace std::chrono_literals;

const base::Error kClientClosed = base::Error::New("routerosapi: client is closed");

namespace {

constexpr std::chrono::nanoseconds kDefaultTimeout = 5s;
using Replies = base::Result<std::vector<Sentence>>;
// The reply buffer's first size (most replies fit; below glibc's large-chunk
// size, whose requests sweep the small free lists), the least room a read
// is given, and the most room ahead of what has arrived while a long word
// comes in.
constexpr size_t kReadBuffer = 960;
constexpr size_t kMinRead = 256;
constexpr size_t kMaxReadAhead = 64 * 1024;
// A buffer that a long reply grew beyond this is let go once it is empty.
constexpr size_t kMaxIdleBuffer = 64 * 1024;

base::Error replyTooLarge(size_t limit) {
  return base::Error::WithPayload(
      fmt::format("routerosapi: reply too large (more than {} bytes)", limit),
      ReplyTooLarge{limit});
}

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
  base::Error ioErr;      // the stream's error that ended the exchange
  std::vector<Sentence> replies;
  std::optional<TrapError> trap;
  base::Error trapErr;
  base::Error fatal;  // a "!fatal" reply's error
  base::Error tooLarge;  // the reply passed a cap
  size_t held = 0;       // what the whole sentences count toward kMaxReplyBytes
  // RunEach: each tagged command's rows, trap and end; `replies` stays empty.
  struct tagged {
    std::vector<Sentence> rows;
    base::Error trapErr;
    bool done = false;
  };
  std::vector<tagged>* each = nullptr;
  size_t eachDone = 0;
};

namespace {

// The command index of a reply's ".tag=N" word, or -1 without a valid one.
long tagOf(const Sentence& s, size_t count) {
  const auto& words = s.Words();
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (!w.starts_with(".tag=")) continue;
    w.remove_prefix(5);
    size_t n = 0;
    if (w.empty() || w.size() > 9) return -1;
    for (char c : w) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n < count ? static_cast<long>(n) : -1;
  }
  return -1;
}

}  // namespace

base::Result<std::optional<Sentence>> Client::takeBuffered(exchange& x, SentenceScan& scan) {
  const std::string_view buffered(buf_.get() + begin_, end_ - begin_);
  // The scan goes on from where the last read left it, so a long sentence
  // costs its bytes once, not once per read.
  scan = scanner_.Scan(buffered);
  // Bytes still on their way are never decoded: only a whole sentence is
  // charged what it costs to hold.
  size_t held = scan.atLeast;
  if (scan.complete > 0) held += scan.words * kHeldWordBytes + kHeldSentenceBytes;
  if (scan.atLeast > kMaxSentenceBytes) {
    x.tooLarge = replyTooLarge(kMaxSentenceBytes);
    return x.tooLarge;
  }
  if (held > kMaxReplyBytes - x.held) {
    x.tooLarge = replyTooLarge(kMaxReplyBytes);
    return x.tooLarge;
  }
  if (scan.err) return scan.err;
  if (scan.complete == 0) return std::optional<Sentence>();
  x.held += held;
  Sentence s(SentenceWords(buffered.substr(0, scan.complete), scan.words));
  scanner_.Reset();
  begin_ += scan.complete;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // A buffer that a long reply grew is let go.
    if (cap_ > kMaxIdleBuffer) {
      buf_.reset();
      cap_ = 0;
    }
  }
  return std::optional<Sentence>(std::move(s));
}

void Client::makeRoom(size_t missing) {
  // What is still to come, within limits: the buffer grows only as bytes
  // arrive, so a peer announcing a huge word cannot make us allocate it.
  const size_t want = std::clamp(missing, kMinRead, kMaxReadAhead);
  if (cap_ - end_ >= want) return;
  const size_t held = end_ - begin_;
  if (begin_ > 0 && cap_ - held >= want) {
    std::memmove(buf_.get(), buf_.get() + begin_, held);
  } else {
    const size_t cap = std::max({kReadBuffer, held + want, cap_ * 2});
    std::unique_ptr<char[]> grown(new char[cap]);
    if (held > 0) std::memcpy(grown.get(), buf_.get() + begin_, held);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  begin_ = 0;
  end_ = held;
}

net::Task<void> Client::talk(exchange& x, const std::string& request) {
  if (base::Error err = co_await stream_->Write(request)) {
    x.ioErr = err;
    co_return;
  }
  x.stage = exchange::Stage::kRead;
  x.replies.reserve(2);  // the usual one row and "!done"
  for (;;) {
    SentenceScan scan;
    auto taken = takeBuffered(x, scan);
    if (taken.err) {
      x.cut = SentenceScan::Cut::kBoundary;  // a reply that can never be read, reported as it stands
      x.ioErr = taken.err;
      co_return;
    }
    if (!taken.value) {
      x.cut = scan.cut;
      makeRoom(scan.missing);
      auto got = co_await stream_->Read(buf_.get() + end_, cap_ - end_);
      if (got.err) {
        x.ioErr = got.err;
        co_return;
      }
      if (head_.size() < 2) {
        head_.append(buf_.get() + end_, std::min(got.value, 2 - head_.size()));
      }
      end_ += got.value;
      continue;
    }
    x.cut = SentenceScan::Cut::kBoundary;
    Sentence& s = *taken.value;
    if (x.each != nullptr && !s.Is("!fatal")) {
      const long tag = tagOf(s, x.each->size());
      if (tag < 0) continue;
      exchange::tagged& t = (*x.each)[static_cast<size_t>(tag)];
      if (t.done) continue;
      if (s.Is("!done")) {
        t.done = true;
        if (++x.eachDone == x.each->size()) {
          x.stage = exchange::Stage::kDone;
          co_return;
        }
      } else if (s.Is("!trap")) {
        if (!t.trapErr) {
          t.trapErr = trapError(TrapError{s.Attr("category").first, s.Attr("message").first, s});
        }
      } else if (s.Is("!re")) {
        t.rows.push_back(std::move(s));
      }
      continue;
    }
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

Client::turnHeld::~turnHeld() {
  client->busy_ = false;
  if (client->turn_) client->turn_->cancel();
}

net::Task<bool> Client::waitTurn() {
  while (busy_ && !closed_) {
    // The exchange under way cancels the timer when it ends.
    if (!turn_) {
      turn_ = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor,
                                                   Clock::time_point::max());
    }
    std::error_code ignored;
    co_await turn_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return !closed_;
}

net::Task<base::Result<std::vector<Sentence>>> Client::run(base::Token token,
                                                           std::vector<std::string> words,
                                                           bool rowsOnly) {
  // Most exchanges find the client free; only a wait costs a frame.
  if (busy_) {
    if (!co_await waitTurn()) co_return kClientClosed;
  }
  if (closed_) co_return kClientClosed;
  busy_ = true;
  turnHeld over{this};

  const std::string& first = words.front();
  if (base::Error err = token.Err()) {
    // An ended token sends nothing.
    co_return base::Wrapf(err, "routerosapi: send {}: {}", first, err);
  }
  exchange x;
  auto request = EncodeSentence(words);
  if (request.err) co_return request.err;
  if (!watch_) watch_.emplace(co_await asio::this_coro::executor);
  watch_->Arm(token, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout_),
              [this] { stream_->Interrupt(); });
  co_await talk(x, request.value);
  const bool expired = watch_->Disarm().has_value();
  if (expired) stream_->Resume();
  Replies result = outcome(x, token, expired, words.front());
  if (rowsOnly) {
    if (result.err) co_return result.err;
    std::erase_if(result.value, [](const Sentence& r) { return !r.Is("!re"); });
  }
  co_return result;
}

base::Result<std::vector<Sentence>> Client::outcome(exchange& x, const base::Token& token,
                                                    bool expired, const std::string& first) {
  if (x.fatal) {
    (void)Close();
    return Replies{std::move(x.replies), x.fatal};
  }
  if (x.tooLarge) {
    // The rest of the reply is never read: the connection cannot be used again.
    (void)Close();
    return x.tooLarge;
  }
  if (x.stage == exchange::Stage::kDone) return Replies{std::move(x.replies), x.trapErr};
  if (closed_) return kClientClosed;
  const base::Error tokenErr = token.Err();
  // Cut short by the bound: the token's error once it has ended, else the
  // exchange's own time-out.
  base::Error cause = x.ioErr;
  if (expired || tokenErr) cause = tokenErr ? tokenErr : net::kTimeout;
  if (x.stage == exchange::Stage::kWrite) {
    if (tokenErr) return base::Wrapf(tokenErr, "routerosapi: send {}: {}", first, tokenErr);
    return base::Wrapf(cause, "routerosapi: write sentence: {}", cause);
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
    return Replies{std::move(x.replies),
                   base::Wrapf(x.trapErr, "{} (the reply was cut short: {})", x.trapErr, reported)};
  }
  return Replies{std::move(x.replies),
                 base::Wrapf(reported, "routerosapi: read reply for {}: {}", first, reported)};
}

net::Task<base::Result<std::vector<Sentence>>> Client::Run(base::Token token, std::string command,
                                                           std::vector<std::string> attributes) {
  // Not a coroutine itself: the exchange's task is handed back, one frame fewer.
  return run(std::move(token), buildCommand(command, attributes), true);
}

net::Task<std::vector<base::Result<std::vector<Sentence>>>> Client::RunEach(
    base::Token token, std::vector<Command> commands) {
  std::vector<Replies> results(commands.size());
  if (commands.empty()) co_return results;
  auto failAll = [&](const base::Error& err) {
    for (auto& r : results) r = err;
    return std::move(results);
  };
  if (busy_) {
    if (!co_await waitTurn()) co_return failAll(kClientClosed);
  }
  if (closed_) co_return failAll(kClientClosed);
  busy_ = true;
  turnHeld over{this};

  const std::string& first = commands.front().Name;
  if (base::Error err = token.Err()) {
    co_return failAll(base::Wrapf(err, "routerosapi: send {}: {}", first, err));
  }
  std::string request;
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> words = buildCommand(commands[i].Name, commands[i].Attributes);
    words.push_back(fmt::format(".tag={}", i));
    auto encoded = EncodeSentence(words);
    if (encoded.err) co_return failAll(encoded.err);
    request += encoded.value;
  }
  std::vector<exchange::tagged> each(commands.size());
  exchange x;
  x.each = &each;
  if (!watch_) watch_.emplace(co_await asio::this_coro::executor);
  watch_->Arm(token, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout_),
              [this] { stream_->Interrupt(); });
  co_await talk(x, request);
  const bool expired = watch_->Disarm().has_value();
  if (expired) stream_->Resume();
  // What ended the exchange, if it ended before every "!done".
  base::Error cut;
  if (x.stage != exchange::Stage::kDone || x.fatal) cut = outcome(x, token, expired, first).err;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!each[i].done) {
      results[i] = cut;
    } else if (each[i].trapErr) {
      results[i] = each[i].trapErr;  // as Run: no rows beside an error
    } else {
      results[i] = std::move(each[i].rows);
    }
  }
  co_return results;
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
    co_return client->loginFailure(std::move(err), options.UseTLS);
  }
  co_return client;
}

}  // namespace korbo::routerosapi
