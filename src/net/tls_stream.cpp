// TLS for the coroutine core: the memory-BIO session of tls_session.h,
// its bytes moved over any Stream by awaited reads and writes.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "net/stream.h"
#include "net/tls_session.h"

namespace korbo::net {

namespace {

using namespace asio::experimental::awaitable_operators;

// Ciphertext moved per read of the underlying stream. A record may be
// larger; it then takes a few reads.
constexpr size_t kChunk = 4096;

class tlsStream final : public Stream {
 public:
  tlsStream(StreamPtr plain, SSL* ssl) : plain_(std::move(plain)), ssl_(ssl) {}
  ~tlsStream() override {
    plain_->Close();
    SSL_free(ssl_);
  }

  // What the peer's first bytes say of a failed handshake `err`: NotTLS
  // when it never answered as a TLS server, else nothing.
  std::optional<NotTLS> notTLS(const base::Error& err) const {
    if (head_.empty()) {
      // The peer's end (EOF, reset) as the stream saw it; not our own
      // interruption or a failure of OpenSSL's.
      const auto* ec = err.As<std::error_code>();
      if (err.Is(base::kEOF) || (ec != nullptr && *ec != asio::error::operation_aborted)) {
        return NotTLS{NotTLS::Seen::kClosed};
      }
      return std::nullopt;
    }
    // Every TLS record begins with a content type of 20 to 24 and the major
    // version 3.
    const auto type = static_cast<unsigned char>(head_[0]);
    if (type < 20 || type > 24 || (head_.size() > 1 && head_[1] != 3)) {
      return NotTLS{NotTLS::Seen::kOtherBytes};
    }
    return std::nullopt;
  }

  bool heard() const { return !head_.empty(); }

  Task<base::Error> Handshake() {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_connect(ssl_);
      if (rc == 1) co_return co_await flush();
      if (base::Error err = co_await pump(rc)) co_return err;
    }
  }

  Task<base::Result<size_t>> Read(char* buf, size_t len) override {
    if (len == 0) co_return size_t{0};
    for (;;) {
      ERR_clear_error();
      size_t got = 0;
      const int rc = SSL_read_ex(ssl_, buf, len, &got);
      if (rc == 1) co_return got;
      if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) co_return base::kEOF;
      if (base::Error err = co_await pump(rc)) co_return err;
    }
  }

  Task<base::Error> Write(std::string_view data) override {
    while (!data.empty()) {
      ERR_clear_error();
      size_t sent = 0;
      const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &sent);
      if (rc == 1) {
        data.remove_prefix(sent);
        continue;
      }
      if (base::Error err = co_await pump(rc)) co_return err;
    }
    co_return co_await flush();
  }

  void Close() override { plain_->Close(); }
  void Interrupt() override { plain_->Interrupt(); }
  void Resume() override { plain_->Resume(); }

 private:
  // Sends whatever OpenSSL queued for the peer.
  Task<base::Error> flush() {
    BIO* wbio = SSL_get_wbio(ssl_);
    char* data = nullptr;
    const long pending = BIO_get_mem_data(wbio, &data);
    if (pending <= 0) co_return base::Error();
    base::Error err = co_await plain_->Write(std::string_view(data, static_cast<size_t>(pending)));
    (void)BIO_reset(wbio);
    co_return err;
  }

  // Moves bytes after an OpenSSL call `rc` that did not finish: sends queued
  // output and, when OpenSSL wants input, reads some from the stream.
  Task<base::Error> pump(int rc) {
    const int code = SSL_get_error(ssl_, rc);
    if (base::Error err = co_await flush()) co_return err;
    switch (code) {
      case SSL_ERROR_WANT_WRITE:
        co_return base::Error();
      case SSL_ERROR_WANT_READ: {
        auto got = co_await plain_->Read(chunk_.data(), chunk_.size());
        if (got.err) co_return got.err;
        if (head_.size() < 2) head_.append(chunk_.data(), std::min(got.value, 2 - head_.size()));
        BIO_write(SSL_get_rbio(ssl_), chunk_.data(), static_cast<int>(got.value));
        co_return base::Error();
      }
      default:
        co_return SessionError(ssl_, code);
    }
  }

  StreamPtr plain_;
  SSL* ssl_;
  std::string head_;  // the peer's first two bytes, once they have come
  std::array<char, kChunk> chunk_;
};

}  // namespace

Task<base::Result<StreamPtr>> StartTLS(base::Token token, StreamPtr plain, std::string serverName,
                                       bool insecureSkipVerify) {
  if (base::Error err = token.Err()) {
    plain->Close();
    co_return err;
  }
  auto session = NewClientSession(serverName, insecureSkipVerify);
  if (session.err) {
    plain->Close();
    co_return session.err;
  }
  auto tls = std::make_unique<tlsStream>(std::move(plain), session.value);
  auto done = co_await (tls->Handshake() ||
                        Expiry(token, token.Deadline().value_or(Clock::time_point::max())));
  if (done.index() == 1 || token.Err()) {
    base::Error err = token.Err();
    if (err.Is(base::kDeadlineExceeded) && !tls->heard()) {
      std::string text = err.Text();
      co_return base::Error::WithPayload(std::move(text), NotTLS{NotTLS::Seen::kNothing}, err);
    }
    co_return err;
  }
  if (base::Error err = std::get<0>(done)) {  // destroying tls closes the stream
    if (auto seen = tls->notTLS(err)) {
      std::string text = err.Text();
      co_return base::Error::WithPayload(std::move(text), *seen, err);
    }
    co_return err;
  }
  co_return StreamPtr(std::move(tls));
}

}  // namespace korbo::net
