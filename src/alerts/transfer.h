#pragma once

// One attempt to hand an alert to one channel, over libcurl: an HTTP POST
// or an SMTP submission. Bounded in time, and cut short at once by Cancel.

#include <atomic>
#include <chrono>
#include <string>

#include "alerts/alert.h"
#include "config/config.h"

namespace korbo::alerts {

/// How one attempt went.
struct Attempt {
  bool Ok = false;
  /// Whether another attempt may go otherwise: false for answers that
  /// will not change (a refused login, 4xx, a certificate that does not
  /// verify, an address curl cannot use).
  bool Retry = false;
  /// The server's answer ("HTTP/1.1 200 OK", "250 2.0.0 Ok: queued",
  /// "535 5.7.8 Authentication credentials invalid"), or why there is none
  /// ("no answer within 10 s", "canceled", curl's message). Never holds a
  /// password nor a webhook's path or query.
  std::string Answer;
};

/// Runs attempts one at a time, on the calling thread. Thread-safe: Cancel
/// may be called from any thread while an attempt runs on another.
class Transfer {
 public:
  struct Options {
    /// Connecting and the whole exchange end within this.
    std::chrono::milliseconds Timeout{10000};
    /// A PEM file of certificate authorities to trust instead of the
    /// system's (tests only); empty: the system's.
    std::string CAFile;
  };

  explicit Transfer(Options options);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  /// POSTs `alert` to the webhook, in its format. Ok for a 2xx status;
  /// retried after 5xx, 408, 429 and failures to connect or to hear back.
  /// Redirects are not followed: a 3xx is the answer.
  Attempt Post(const config::Webhook& hook, const Alert& alert);

  /// Submits `message` (BuildMail) by SMTP to email.Server, with STARTTLS
  /// required, TLS from the start, or neither, and the login when a user
  /// name is set (never without TLS). Ok when the server accepted the data;
  /// a 5xx answer is final, a 4xx or a lost connection retried.
  Attempt Mail(const config::Email& email, const std::string& message);

  /// Ends the attempt under way at once ("canceled") and every later one
  /// before it starts. Does not block.
  void Cancel();

 private:
  struct Exchange;
  /// Runs the prepared exchange to its end: its CURLcode, or -1 when
  /// canceled.
  int perform(Exchange& x);

  const Options options_;
  void* multi_;  // CURLM*, used by the attempt's thread; woken by Cancel
  std::atomic<bool> canceled_{false};
};

}  // namespace korbo::alerts
