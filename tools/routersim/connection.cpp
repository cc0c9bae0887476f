#include "routersim/connection.h"

#include <algorithm>
#include <cstring>

#include "routerosapi/codec.h"

namespace korbo::routersim {

namespace {

// A client that sends more than this without finishing a sentence is cut off,
// as a router limits what it takes before answering.
constexpr size_t kMaxPendingInput = 16 * 1024 * 1024;

// Not a sentence: random-looking bytes, some of them length prefixes that
// announce more than follows.
constexpr char kGarbage[] =
    "\xde\xad\xbe\xef\x13\x37\x7f\x00\xf5\x01\x02\x03\xc9\x88!re\x00\x81\xff"
    "garbage\x00\xe7\x11\x22\x33\x44\xaa\x55\x00\x00\x99";

// A length prefix announcing 268,435,456 bytes, the most a client accepts.
constexpr char kHugePrefix[] = "\xf0\x10\x00\x00\x00";

// A length prefix announcing 268,435,455 bytes, the most four bytes hold.
constexpr char kLongestPrefix[] = "\xef\xff\xff\xff";

// What a flood writes at a time: large enough that a fast reader is kept
// busy, small enough that a connection's memory stays modest.
constexpr size_t kFloodChunk = 64 * 1024;

// kFloodChunk bytes of `unit` repeated (whole units only).
std::string repeated(std::string_view unit) {
  std::string out;
  out.reserve(kFloodChunk);
  while (out.size() + unit.size() <= kFloodChunk) out.append(unit);
  return out;
}

// A TLS 1.2 record holding a fatal handshake_failure alert (40).
constexpr char kHandshakeFailure[] = "\x15\x03\x03\x00\x02\x02\x28";

}  // namespace

Connection::Connection(std::shared_ptr<RouterState> router, asio::ip::tcp::socket sock)
    : router_(std::move(router)), sock_(std::move(sock)), delay_(sock_.get_executor()) {
  if (router_->Tls() != nullptr) {
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(sock_, *router_->Tls());
  }
}

Connection::~Connection() { router_->OnClosed(); }

void Connection::Start() {
  asio::error_code ignored;
  sock_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (router_->Current().faults->Hang) {
    // Silent from the first byte: not even a TLS handshake.
    hung_ = true;
    read();
    return;
  }
  if (!tls_) {
    next();
    return;
  }
  if (router_->Current().faults->FailHandshake) {
    failHandshake();
    return;
  }
  tls_->async_handshake(asio::ssl::stream_base::server,
                        [self = shared_from_this()](const asio::error_code& ec) {
                          if (ec) {
                            self->close();
                            return;
                          }
                          self->handshaken_ = true;
                          self->next();
                        });
}

void Connection::failHandshake() {
  // The alert answers the client's hello; whatever else arrives is thrown
  // away until the client closes.
  hung_ = true;
  auto alert = [self = shared_from_this()](const asio::error_code& ec, size_t) {
    if (ec) {
      self->close();
      return;
    }
    self->out_.assign(kHandshakeFailure, sizeof(kHandshakeFailure) - 1);
    asio::async_write(
        self->sock_, asio::buffer(self->out_),
        [self](const asio::error_code& e, size_t) { e ? self->close() : self->read(); });
  };
  sock_.async_read_some(asio::buffer(buf_), std::move(alert));
}

// Answers the next complete sentence, or reads when there is none yet.
void Connection::next() {
  if (closed_) return;
  std::vector<std::string> words;
  while (!hung_ && takeSentence(words)) {
    RouterState::Snapshot now = router_->Current();
    if (now.faults->Hang) {
      hung_ = true;
      break;
    }
    if (words.empty()) continue;  // ignored, as RouterOS does
    router_->OnSentence(words);
    Answer a = session_.Handle(words, *now.def, *now.faults, now.uptime);
    if (a.LoginOutcome != Answer::Login::kNone) {
      router_->OnLogin(a.LoginOutcome == Answer::Login::kAccepted);
    }
    if (a.What == Answer::Kind::kNone) continue;
    if (now.faults->ReplyDelay.count() > 0) {
      delay_.expires_after(now.faults->ReplyDelay);
      delay_.async_wait([self = shared_from_this(), a = std::move(a)](
                            const asio::error_code& ec) mutable {
        if (ec) {
          self->close();
          return;
        }
        self->send(std::move(a));
      });
    } else {
      send(std::move(a));
    }
    return;
  }
  if (closed_) return;
  read();
}

void Connection::read() {
  auto handler = [self = shared_from_this()](const asio::error_code& ec, size_t n) {
    self->onRead(ec, n);
  };
  if (tls_ && handshaken_) {
    tls_->async_read_some(asio::buffer(buf_), std::move(handler));
  } else {
    sock_.async_read_some(asio::buffer(buf_), std::move(handler));
  }
}

void Connection::onRead(const asio::error_code& ec, size_t n) {
  if (ec) {
    close();
    return;
  }
  if (hung_) {  // read and thrown away
    read();
    return;
  }
  in_.append(buf_.data(), n);
  // A sentence ends with the byte 0x00: without a new one nothing can have
  // completed, which spares parsing a long sentence again for every chunk.
  if (std::memchr(buf_.data(), 0, n) != nullptr) in_may_hold_sentence_ = true;
  if (in_.size() > kMaxPendingInput) {
    close();
    return;
  }
  next();
}

bool Connection::takeSentence(std::vector<std::string>& words) {
  if (!in_may_hold_sentence_) return false;
  // The source hands out one byte per call, so the reader never holds bytes
  // beyond what it consumed: what it took is exactly the sentence's length.
  size_t pos = 0;
  routerosapi::BufferedReader reader([this, &pos](char* buf, size_t len) -> base::Result<size_t> {
    if (pos >= in_.size()) return base::kEOF;
    if (len == 0) return size_t{0};
    buf[0] = in_[pos++];
    return size_t{1};
  });
  auto got = routerosapi::ReadSentence(reader);
  if (got.err) {
    if (!got.err.Is(base::kEOF) && !got.err.Is(base::kUnexpectedEOF)) close();
    in_may_hold_sentence_ = false;
    return false;
  }
  in_.erase(0, pos);
  words = std::move(got.value.Words());
  return true;
}

void Connection::send(Answer a) {
  out_.clear();
  auto append = [this](std::string_view data) {
    out_.append(data);
    return base::Error();
  };
  for (const auto& s : a.Sentences) {
    (void)routerosapi::WriteSentence(append, s);
  }
  out_ += a.Raw;
  switch (a.What) {
    case Answer::Kind::kDrop:
      // Cut inside the answer, never after its last byte.
      out_.resize(std::max<size_t>(1, out_.size() / 2));
      break;
    case Answer::Kind::kDropBetweenWords:
      // The first word whole and nothing after it: the reader is left
      // waiting for the next word's length when the connection closes.
      out_.clear();
      if (!a.Sentences.empty() && !a.Sentences.front().empty()) {
        (void)routerosapi::WriteSentence(append, {a.Sentences.front().front()});
        out_.pop_back();  // the sentence's end
      }
      break;
    case Answer::Kind::kGarbage:
      out_.assign(kGarbage, sizeof(kGarbage) - 1);
      break;
    case Answer::Kind::kHugeLength:
      out_.assign(kHugePrefix, sizeof(kHugePrefix) - 1);
      hung_ = true;
      break;
    case Answer::Kind::kEndlessWord:
      flood_ = repeated("x");
      out_.assign(kLongestPrefix, sizeof(kLongestPrefix) - 1);
      out_ += flood_;
      break;
    case Answer::Kind::kEndlessSentence:
      flood_ = repeated("\x01x");
      out_ = flood_;
      break;
    case Answer::Kind::kEndlessSentences: {
      std::string row;
      (void)routerosapi::WriteSentence(
          [&row](std::string_view d) {
            row.append(d);
            return base::Error();
          },
          {"!re", "=name=flood"});
      flood_ = repeated(row);
      out_ = flood_;
      break;
    }
    case Answer::Kind::kHang:
      hung_ = true;
      break;
    default:
      break;
  }
  pending_ = std::move(a);
  pending_.Sentences.clear();
  write();
}

void Connection::write() {
  if (out_.empty()) {
    // Nothing to send (a hang): keep reading so that the peer's close is seen.
    read();
    return;
  }
  auto handler = [self = shared_from_this()](const asio::error_code& ec, size_t) {
    if (ec || self->pending_.Close) {
      self->close();
      return;
    }
    if (!self->flood_.empty()) {
      // A flood ends only when the client goes: the write then fails.
      self->out_ = self->flood_;
      self->write();
      return;
    }
    self->next();
  };
  if (tls_) {
    asio::async_write(*tls_, asio::buffer(out_), std::move(handler));
  } else {
    asio::async_write(sock_, asio::buffer(out_), std::move(handler));
  }
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  delay_.cancel();
  sock_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  sock_.close(ignored);
}

}  // namespace korbo::routersim
