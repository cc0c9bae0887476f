// One attempt over libcurl. Each attempt is a fresh easy handle run on the
// object's multi handle, so that Cancel can wake the wait at once
// (curl_multi_wakeup) rather than at curl's next progress tick.
#include "alerts/transfer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "alerts/message.h"
#include "base/text.h"
#include "version/version.h"

namespace korbo::alerts {
namespace {

// libcurl's global set-up must come before its other calls and happen once per process; call_once
// keeps that true when several Transfers are built on different threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whole seconds read as seconds, anything else stays exact: 10000 ms gives "10 s", 1500 ms gives
// "1500 ms".
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Failures that another attempt would only repeat.
bool isFinal(CURLcode rc) {
  // Codes not listed here, such as a refused connection or a time-out, count as passing trouble
  // and allow another attempt.
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

// Server texts are shown and logged; a misbehaving server gets one line.
constexpr size_t kMaxAnswer = 300;

std::string trimmedLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return base::Shorten(line, kMaxAnswer);
}

// An IPv6 literal needs brackets, or its colons would run into the port's: "::1" becomes "[::1]".
// A host already in brackets is kept. An empty host has no colon, so front() is not reached.
std::string hostForURL(std::string_view host) {
  if (host.find(':') != std::string_view::npos && host.front() != '[') {
    return "[" + std::string(host) + "]";
  }
  return std::string(host);
}

}  // namespace

// Holds what curl points into while an attempt runs: the lists, the upload, the error buffer and
// the callbacks' user pointer. It therefore cannot be copied and has to outlive perform.
struct Transfer::Exchange {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* recipients = nullptr;
  std::string upload;
  size_t uploaded = 0;
  std::string statusLine;  // HTTP: the last status line
  std::string serverLine;  // SMTP: the last reply line, QUIT's aside
  char errors[CURL_ERROR_SIZE] = {};

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // The easy handle goes first because it still refers to both lists. A list that was not used
    // is null, which curl_slist_free_all accepts.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(recipients);
  }

  // Called for each header line, so a later status line replaces an earlier one. Returning less
  // than the size received would make curl abort the transfer.
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") x->statusLine = trimmedLine(line);
    return size * n;
  }
  // Discards the response body; without a write function curl would print it to stdout.
  static size_t onBody(char*, size_t size, size_t n, void*) { return size * n; }
  // Hands curl the next piece of the message. With a 16384-byte buffer, 40000 bytes go as 16384,
  // 16384 and 7232; a further call returns 0, which curl takes as the end.
  static size_t onRead(char* buf, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t len = std::min(size * n, x->upload.size() - x->uploaded);
    std::copy_n(x->upload.data() + x->uploaded, len, buf);
    x->uploaded += len;
    return len;
  }
  // Only what the server sent is kept: what curl sends holds the login.
  static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* x = static_cast<Exchange*>(user);
    std::string_view text(data, size);
    while (!text.empty()) {
      const size_t end = text.find('\n');
      const std::string line = trimmedLine(text.substr(0, end));
      // 221 is the server's goodbye. Skipping it keeps the reply that matters: "250 2.0.0 Ok:
      // queued" followed by "221 Bye" leaves the 250 line.
      if (!line.empty() && line.substr(0, 4) != "221 " && line.substr(0, 4) != "221-") {
        x->serverLine = line;
      }
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return 0;
  }
};

Transfer::Transfer(Options options) : options_(std::move(options)) {
  initCurlOnce();
  multi_ = curl_multi_init();
}

// Both perform and Cancel use the multi handle, so neither may still be running when the object is
// destroyed.
Transfer::~Transfer() { curl_multi_cleanup(static_cast<CURLM*>(multi_)); }

void Transfer::Cancel() {
  // The flag is set before the wake-up, so the woken loop finds it. In the other order the loop
  // could wake, see no cancel and wait again. It is not reset, so the object stays canceled.
  canceled_.store(true);
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Adds the options both kinds of attempt share, then drives the transfer on the calling thread.
// CURLcodes are not negative, so -1 cannot be mistaken for one.
int Transfer::perform(Exchange& x) {
  CURL* e = x.easy;
  const long timeout = static_cast<long>(options_.Timeout.count());
  // Keeps curl from using signals for its time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // This limit covers connecting too, so the two do not add up: with 10000 ms the whole attempt
  // ends within 10 s, not 20.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.errors);
  // Only what the user set up is reached: no proxy from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // One connection per attempt, closed with it: nothing lingers between
  // alerts, and a retry starts afresh.
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (!options_.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.CAFile.c_str());

  // A Cancel that arrives after this check is caught in the loop below.
  if (canceled_.load()) return -1;
  auto* multi = static_cast<CURLM*>(multi_);
  curl_multi_add_handle(multi, e);
  int result = -1;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      // The code is copied out here because the message does not survive removing the handle.
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    if (result >= 0 || canceled_.load()) break;
    // curl shortens the wait to its own next time-out; Cancel wakes it.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Takes the handle off the multi before the caller's Exchange frees it, and drops a transfer
  // that was cut short.
  curl_multi_remove_handle(multi, e);
  // An attempt that finished keeps its own result even if Cancel came meanwhile, so a delivered
  // alert is not reported as canceled.
  return canceled_.load() && result < 0 ? -1 : result;
}

namespace {

// A time-out is worded with the configured limit. Otherwise curl's detailed message is preferred,
// and its general text for the code serves when the buffer was left empty.
std::string failureText(CURLcode rc, const char* errors, std::chrono::milliseconds timeout) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return "no answer within " + durationText(timeout);
  if (errors[0] != '\0') return trimmedLine(errors);
  return curl_easy_strerror(rc);
}

}  // namespace

Attempt Transfer::Post(const config::Webhook& hook, const Alert& alert) {
  Exchange x;
  const WebhookRequest req = BuildWebhook(alert, hook.Format);
  x.upload = req.Body;
  // Appending copies the string and returns the list's head, which has to be stored again each
  // time.
  for (const std::string& h : req.Headers) x.headers = curl_slist_append(x.headers, h.c_str());
  // A body is sent at once, not after a "100 Continue" some receivers never give.
  x.headers = curl_slist_append(x.headers, "Expect:");
  const std::string url(base::TrimSpace(hook.URL));
  const std::string agent = fmt::format("Korbo/{}", version::Version());
  CURL* e = x.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Another scheme in the address fails with CURLE_UNSUPPORTED_PROTOCOL, which isFinal treats as
  // final.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying the body, so x.upload must not change until perform
  // returns. The size is given separately, so the body is not measured by its terminating null.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.upload.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.upload.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::onBody);

  const int rc = perform(x);
  if (rc < 0) return {.Answer = "canceled"};
  if (rc != CURLE_OK) {
    std::string text = failureText(static_cast<CURLcode>(rc), x.errors, options_.Timeout);
    // The address may carry a token past its host: never shown.
    if (size_t at = text.find(url); at != std::string::npos)
      text.replace(at, url.size(), hook.Host());
    return {.Retry = !isFinal(static_cast<CURLcode>(rc)), .Answer = std::move(text)};
  }
  // CURLE_OK only means that an answer arrived, whatever its status; the status decides from here
  // on.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  std::string answer = x.statusLine.empty() ? fmt::format("HTTP status {}", status) : x.statusLine;
  const bool ok = status >= 200 && status < 300;
  // So 503 and 429 are tried again, while 404 is final, and so is 302.
  const bool retry = status >= 500 || status == 408 || status == 429;
  return {.Ok = ok, .Retry = !ok && retry, .Answer = std::move(answer)};
}

Attempt Transfer::Mail(const config::Email& email, const std::string& message) {
  const std::string_view user = base::TrimSpace(email.Username);
  // Refused before any connection is made, and not retried since only a changed configuration
  // would help. A password without a user name counts as a login too.
  if (email.Security == config::EmailSecurity::kNone &&
      (!user.empty() || !email.Password.empty())) {
    return {.Answer = "a login is sent only over TLS"};
  }
  Exchange x;
  x.upload = message;
  const bool implicitTLS = email.Security == config::EmailSecurity::kTLS;
  const std::string url = fmt::format("{}://{}:{}", implicitTLS ? "smtps" : "smtp",
                                      hostForURL(base::TrimSpace(email.Server)), email.Port);
  const std::string from = fmt::format("<{}>", base::TrimSpace(email.From));
  for (const std::string& to : email.To) {
    x.recipients =
        curl_slist_append(x.recipients, fmt::format("<{}>", base::TrimSpace(to)).c_str());
  }
  const std::string username(user);
  CURL* e = x.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL makes curl give up with CURLE_USE_SSL_FAILED when the server offers no
  // STARTTLS, rather than go on in plain text with the login.
  curl_easy_setopt(e, CURLOPT_USE_SSL,
                   email.Security == config::EmailSecurity::kNone
                       ? static_cast<long>(CURLUSESSL_NONE)
                       : static_cast<long>(CURLUSESSL_ALL));
  if (!username.empty()) {
    curl_easy_setopt(e, CURLOPT_USERNAME, username.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, email.Password.c_str());
  }
  curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(e, CURLOPT_MAIL_RCPT, x.recipients);
  // Makes curl submit a message through onRead.
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::onRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &x);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(x.upload.size()));
  // The replies reach onDebug; with a debug function set, curl writes
  // nothing to stderr itself.
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Exchange::onDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &x);
  // curl calls the debug function only in verbose mode, so without this serverLine would stay
  // empty.
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

  const int rc = perform(x);
  if (rc < 0) return {.Answer = "canceled"};
  if (rc == CURLE_OK) return {.Ok = true, .Answer = x.serverLine};
  // The server's own refusal outranks curl's code: "535 5.7.8 ..." is final, "451 ..." is retried.
  // When the last reply was no refusal, such as a 220 greeting before a certificate that fails to
  // verify, or none came, curl's code decides.
  const char code = x.serverLine.empty() ? '\0' : x.serverLine[0];
  if (code == '4' || code == '5') return {.Retry = code == '4', .Answer = x.serverLine};
  return {.Retry = !isFinal(static_cast<CURLcode>(rc)),
          .Answer = failureText(static_cast<CURLcode>(rc), x.errors, options_.Timeout)};
}

}  // namespace korbo::alerts
