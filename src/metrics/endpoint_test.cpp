// The endpoint over real HTTP and TLS on loopback, with libcurl as the
// client and raw sockets for requests no client would send.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "metrics/metrics.h"
#include "metrics/metrics_test_util.h"
#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"

namespace korbo::metrics {
namespace {

using korbo::testing::TempDir;
using korbo::testing::TestCerts;
using korbo::testing::WriteFile;

// A failed transfer is data too, not an exception: status stays 0 when no response line arrived,
// and error says why.
struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;                           // curl's, when no reply came
};

// Made for designated initializers: a test names just the fields it cares about, and the defaults
// give a plain GET without login, private CA or compression.
struct Request {
  std::string url;
  std::string userpwd;  // "user:password"; empty: none
  std::string caFile;
  bool gzip = false;
  const char* method = nullptr;  // "POST", "HEAD"; null: GET
};

// libcurl may hand over one body in several pieces, so this appends. It must return the full byte
// count, as any other number makes curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// curl calls this once per header line, including the status line and the blank line at the end;
// those have no colon and are skipped. A name that comes twice keeps its last value.
size_t addHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // The line end is still there, so an empty value works as well: " gzip\r\n" becomes "gzip",
    // and " \r\n" first becomes "\r\n" and then "", since npos + 1 wraps to 0.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// Each call uses a new curl handle, so no connection, login or setting carries over from one
// request to the next.
Reply fetch(const Request& r) {
  Reply out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &addHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);  // a bound on a hung test, not a measure
  // Proxy variables in the environment would otherwise send these loopback requests elsewhere.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!r.userpwd.empty()) curl_easy_setopt(c, CURLOPT_USERPWD, r.userpwd.c_str());
  if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
  // This both sends Accept-Encoding and makes curl unpack the reply, so body holds the plain text
  // either way. Without it curl sends no such header, and the endpoint answers uncompressed.
  if (r.gzip) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (r.method != nullptr && std::string(r.method) == "HEAD") {
    // HEAD needs NOBODY: with only the method word changed, curl would wait for the bytes that
    // Content-Length announces, which the endpoint does not send for HEAD.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (r.method != nullptr) {
    // Changes just the method word; the request still goes out without a body, like a GET.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(c);
  return out;
}

// Sends `request` as it stands on a fresh connection and reads until the
// server closes it.
std::string rawExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{.tv_sec = 60, .tv_usec = 0};  // a bound on a hung test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  // When the connection fails the result is an empty string, which the caller's check for "HTTP/"
  // then reports.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // The end of the stream, a receive error and the timeout all end the loop alike, so this is
  // whatever had arrived by then.
  return got;
}

// Searches from the right because an IPv6 address has colons of its own: "[::1]:9436" gives 9436.
int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// The figures a scrape sees, changed by the test between scrapes.
class Source {
 public:
  // The lock is needed because the test's thread writes here while a civetweb thread may be
  // reading through Func.
  void Set(Figures f) {
    base::MutexLock lock(mu_);
    f_ = std::move(f);
  }
  // The function keeps a pointer to this Source, so the Source must outlive the endpoint. The
  // tests declare it before the endpoint, which is therefore destroyed first.
  FiguresFunc Func() {
    return [this](Figures& into) {
      base::MutexLock lock(mu_);
      // Replaces the whole object: the endpoint passes in the figures of the previous scrape, and
      // anything left from them would show up in the next text.
      into = f_;
    };
  }

 private:
  base::Mutex mu_;
  Figures f_ GUARDED_BY(mu_);
};

// Collects log lines from the server's threads. Each is stored as a string of its own, since a
// string_view does not keep its text alive, and Get hands out a copy so that the test compares
// without holding the lock.
class Lines {
 public:
  base::LogFunc Func() {
    return [this](std::string_view line) {
      base::MutexLock lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> Get() {
    base::MutexLock lock(mu_);
    return lines_;
  }

 private:
  base::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// Written out again rather than shared with endpoint.cpp, so that a change of the content type
// there fails here.
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

TEST(Endpoint, ServesTheFiguresOfEachScrape) {
  Source source;
  source.Set(testing::SampleFigures());
  auto ep = Endpoint::Start({.Listen = "127.0.0.1:0", .Figures = source.Func()});
  ASSERT_FALSE(ep.err) << ep.err.Text();
  // Port 0 lets the system choose a free port, so Address must give the port really bound; the
  // checks below refuse a 0.
  const std::string address = ep.value->Address();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  ASSERT_GT(portOf(address), 0) << address;
  EXPECT_FALSE(ep.value->TLS());
  EXPECT_FALSE(ep.value->Auth());
  const std::string base = "http://" + address;

  Reply r = fetch({.url = base + "/metrics"});
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.headers["content-type"], kExpositionType);
  EXPECT_EQ(r.headers.count("content-encoding"), 0u);
  EXPECT_EQ(r.body, Exposition(testing::SampleFigures()));

  // As Prometheus asks: gzip, which curl undoes.
  r = fetch({.url = base + "/metrics", .gzip = true});
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.headers["content-encoding"], "gzip");
  EXPECT_EQ(r.body, Exposition(testing::SampleFigures()));

  // A router removed from the list is gone from the next scrape.
  Figures fewer = testing::SampleFigures();
  // The endpoint keeps its figures and their text between scrapes and updates them in place.
  // Taking a status away checks that this update also drops old series, not just adds or changes
  // them.
  fewer.Statuses.erase(fewer.Statuses.begin());
  source.Set(fewer);
  r = fetch({.url = base + "/metrics"});
  EXPECT_EQ(r.body, Exposition(fewer));
  EXPECT_EQ(r.body.find("core-1"), std::string::npos);

  r = fetch({.url = base + "/metrics", .method = "HEAD"});
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "");

  r = fetch({.url = base + "/"});
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<a href=\"/metrics\">"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("TLS: off. Authentication: off."), std::string::npos) << r.body;

  // The handler is registered for "**" and compares the path exactly, so near misses such as a
  // trailing slash must reach its own 404.
  for (const char* path : {"/metrics/", "/metricsx", "/index.html", "/favicon.ico"}) {
    r = fetch({.url = base + path});
    EXPECT_EQ(r.status, 404) << path << " " << r.error;
  }
  r = fetch({.url = base + "/metrics", .method = "POST"});
  EXPECT_EQ(r.status, 405) << r.error;
  EXPECT_EQ(r.headers["allow"], "GET, HEAD");
}

TEST(Endpoint, FiguresThatThrowGet500AndServingGoesOn) {
  // Atomic because a server thread reads it while the test changes it. Like the log, it is
  // declared before the endpoint, whose callbacks refer to both.
  std::atomic<bool> fail{true};
  Lines log;
  auto ep = Endpoint::Start({.Listen = "127.0.0.1:0",
                             .Figures =
                                 [&fail](Figures&) {
                                   if (fail.load()) throw std::runtime_error("no snapshot");
                                 },
                             .Logf = log.Func()});
  ASSERT_FALSE(ep.err) << ep.err.Text();
  const std::string url = "http://" + ep.value->Address() + "/metrics";
  EXPECT_EQ(fetch({.url = url}).status, 500);
  // Compares the whole log, so the failure must be logged exactly once and nothing else may be.
  // The text after the prefix is the exception's what().
  EXPECT_EQ(log.Get(), std::vector<std::string>{"metrics: a request failed: no snapshot"});
  fail = false;
  // The function now returns without touching the figures, which is a valid scrape. It also shows
  // that the exception released the scrape lock, without which this request would hang.
  EXPECT_EQ(fetch({.url = url}).status, 200);
}

TEST(Endpoint, TLSAndBasicAuthentication) {
  TempDir dir;
  TestCerts certs;
  ASSERT_TRUE(certs.Make(dir.path())) << "openssl could not make the test certificates";
  // A distinctive text, so that the search through the log at the end cannot match by chance.
  const std::string password = "scrape-pw-5d1e";
  // The certificate and key are named relative to the configuration file, not to the directory the
  // test runs in.
  WriteFile(dir.path() / "web.yml",
            "tls_server_config:\n"
            "  cert_file: server.pem\n"
            "  key_file: server.key\n"
            "basic_auth_users:\n"
            "  prometheus: " +
                testing::BcryptHash(password) + "\n");
  Source source;
  source.Set(testing::SampleFigures());
  Lines log;
  auto ep = Endpoint::Start({.Listen = "127.0.0.1:0",
                             .WebConfigFile = (dir.path() / "web.yml").string(),
                             .Figures = source.Func(),
                             .Logf = log.Func()});
  ASSERT_FALSE(ep.err) << ep.err.Text();
  EXPECT_TRUE(ep.value->TLS());
  EXPECT_TRUE(ep.value->Auth());
  // curl checks the certificate against the host in the URL, so the URL says localhost and takes
  // only the port from Address.
  const std::string base = "https://localhost:" + std::to_string(portOf(ep.value->Address()));

  struct Case {
    std::string path;
    std::string userpwd;
    long want;
  };
  // The order matters: the right password is remembered before the wrong one is tried, so the 401
  // shows that a remembered user still needs the right password.
  const Case cases[] = {
      {"/metrics", "prometheus:" + password, 200},
      {"/metrics", "prometheus:" + password, 200},  // again, remembered
      {"/metrics", "prometheus:wrong", 401},
      {"/metrics", "nobody:" + password, 401},
      {"/metrics", "", 401},
      {"/", "", 401},
      {"/nothing-here", "", 401},  // no path is told apart without the login
      {"/nothing-here", "prometheus:" + password, 404},
      {"/", "prometheus:" + password, 200},
  };
  for (const auto& c : cases) {
    Reply r = fetch({.url = base + c.path, .userpwd = c.userpwd, .caFile = certs.caFile});
    EXPECT_EQ(r.status, c.want) << c.path << " " << c.userpwd << " " << r.error;
    // A refusal must carry the challenge, by which a client knows to send a login, and must not
    // leak a single metric name.
    if (c.want == 401) {
      EXPECT_EQ(r.headers["www-authenticate"], "Basic realm=\"Korbo\", charset=\"UTF-8\"");
      EXPECT_EQ(r.body.find("korbo_"), std::string::npos);
    }
    if (c.want == 200 && c.path == "/metrics") {
      EXPECT_EQ(r.body, Exposition(testing::SampleFigures()));
    }
    if (c.want == 200 && c.path == "/") {
      EXPECT_NE(r.body.find("TLS: on. Authentication: on."), std::string::npos) << r.body;
    }
  }
  // Plain HTTP to the TLS port gets nothing of the figures.
  Reply plain = fetch(
      {.url = "http://" + ep.value->Address() + "/metrics", .userpwd = "prometheus:" + password});
  // Only the body is checked, as curl may report either an error or some reply when the server
  // expects a TLS handshake.
  EXPECT_EQ(plain.body.find("korbo_"), std::string::npos);
  // Read after all the requests, so it covers lines logged for good logins, refused ones and the
  // plain HTTP attempt.
  for (const auto& line : log.Get()) EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST(Endpoint, BadRequestsGet4xxAndServingGoesOn) {
  Source source;
  auto ep = Endpoint::Start({.Listen = "127.0.0.1:0", .Figures = source.Func()});
  ASSERT_FALSE(ep.err) << ep.err.Text();
  const int port = portOf(ep.value->Address());
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET /metrics HTTP/1.1\r\nHost: x\r\nBroken header line\r\n\r\n",
      "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
      "GET /" + std::string(20000, 'm') + " HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14),  // a TLS client on a plain port
  };
  // The two requests with 20000 letters exceed the endpoint's limit of 16384 bytes. The last one
  // needs its explicit length of 14 because it contains a NUL, which would end a C string after
  // three bytes.
  for (const auto& req : requests) {
    const std::string got = rawExchange(port, req);
    // "HTTP/1.0 400 ...": civetweb answers in the version it could read.
    EXPECT_EQ(got.substr(0, 5), "HTTP/") << req.substr(0, 60) << " -> " << got.substr(0, 80);
    // In "HTTP/1.0 400" the version takes positions 0 to 7, so positions 8 and 9 are the space and
    // the first digit of the status.
    EXPECT_EQ(got.substr(8, 2), " 4") << req.substr(0, 60) << " -> " << got.substr(0, 80);
    // A normal scrape after each bad request shows that it did not cost the server its ability to
    // answer.
    Reply r = fetch({.url = "http://" + ep.value->Address() + "/metrics"});
    EXPECT_EQ(r.status, 200) << "after " << req.substr(0, 60) << ": " << r.error;
  }
}

TEST(Endpoint, StartErrorsNameWhatIsWrong) {
  TempDir dir;
  TestCerts certs;
  ASSERT_TRUE(certs.Make(dir.path())) << "openssl could not make the test certificates";
  const std::string d = dir.str();
  // Each file has one thing wrong, so that the error can be traced to it: a missing certificate, a
  // key of another certificate, a file that is no PEM, and an unknown member.
  WriteFile(dir.path() / "missing-cert.yml",
            "tls_server_config: {cert_file: nope.pem, key_file: server.key}\n");
  WriteFile(dir.path() / "other-key.yml",
            "tls_server_config: {cert_file: server.pem, key_file: self.key}\n");
  WriteFile(dir.path() / "not-pem.yml",
            "tls_server_config: {cert_file: other-key.yml, key_file: server.key}\n");
  WriteFile(dir.path() / "unknown.yml", "tls: {}\n");
  struct Case {
    std::string listen;
    std::string web;
    std::string want;
  };
  // Start parses the listen address before it reads the web configuration, so the file cases use a
  // valid address. The [::1] case expects a civetweb built without IPv6; with IPv6, parseListen
  // accepts that address.
  const Case cases[] = {
      {"127.0.0.1", "", "metrics: listen address \"127.0.0.1\" is not ADDRESS:PORT"},
      {"::1:9436", "", "metrics: listen address \"::1:9436\" is not ADDRESS:PORT"},
      {"127.0.0.1:65536", "",
       "metrics: listen address \"127.0.0.1:65536\": port \"65536\" is not a number from 0 to "
       "65535"},
      {"127.0.0.1:-1", "",
       "metrics: listen address \"127.0.0.1:-1\": port \"-1\" is not a number from 0 to 65535"},
      {"127.0.0.1:", "",
       "metrics: listen address \"127.0.0.1:\": port \"\" is not a number from 0 to 65535"},
      {"[::1]:0", "",
       "metrics: listen address \"[::1]:0\": this build's HTTP server (civetweb) has no IPv6; "
       "listen on an IPv4 address"},
      {"localhost:9436", "",
       "metrics: listen address \"localhost:9436\": \"localhost\" is not an IP address (such as "
       "127.0.0.1 or [::1])"},
      {"127.0.0.1:0", d + "/none.yml",
       "metrics: web configuration " + d + "/none.yml: No such file or directory"},
      {"127.0.0.1:0", d + "/unknown.yml",
       "metrics: web configuration " + d + "/unknown.yml: unknown member \"tls\""},
      {"127.0.0.1:0", d + "/missing-cert.yml",
       "metrics: TLS certificate " + d + "/nope.pem: No such file or directory"},
      {"127.0.0.1:0", d + "/other-key.yml",
       "metrics: TLS key " + d + "/self.key does not belong to the certificate " + d +
           "/server.pem"},
      {"127.0.0.1:0", d + "/not-pem.yml",
       "metrics: TLS certificate " + d + "/other-key.yml: no start line"},
  };
  for (const auto& c : cases) {
    // An empty Figures is allowed, as the endpoint tests it before calling. These cases fail
    // before any scrape anyway.
    auto ep = Endpoint::Start({.Listen = c.listen, .WebConfigFile = c.web, .Figures = {}});
    EXPECT_EQ(ep.err.Text(), c.want) << c.listen << " " << c.web;
    EXPECT_EQ(ep.value, nullptr);
  }

  // A port already taken.
  auto first = Endpoint::Start({.Listen = "127.0.0.1:0", .Figures = {}});
  ASSERT_FALSE(first.err) << first.err.Text();
  const std::string taken = first.value->Address();
  auto second = Endpoint::Start({.Listen = taken, .Figures = {}});
  // The words between this prefix and the system's reason come from civetweb, so the test does not
  // fix them.
  const std::string prefix = "metrics: cannot listen on " + taken + ": ";
  EXPECT_EQ(second.err.Text().substr(0, prefix.size()), prefix) << second.err.Text();
  EXPECT_NE(second.err.Text().find("Address already in use"), std::string::npos)
      << second.err.Text();

  // With TLS the port is taken by the front, which says so as well.
  WriteFile(dir.path() / "tls.yml",
            "tls_server_config: {cert_file: server.pem, key_file: server.key}\n");
  // Here civetweb itself starts without trouble, as with TLS it listens on a loopback port of the
  // system's choice. The error comes from TLSFront::Start, and its text can be compared in full.
  auto tls = Endpoint::Start({.Listen = taken, .WebConfigFile = d + "/tls.yml", .Figures = {}});
  EXPECT_EQ(tls.err.Text(), "metrics: cannot listen on " + taken + ": Address already in use");
}

}  // namespace
}  // namespace korbo::metrics
