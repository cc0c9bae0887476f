/*
 * Checks ReadWebConfig on files written to a temporary directory. The tests cover a full
 * configuration, contents that switch nothing on, and contents that must be refused. Errors are
 * compared as whole texts, so a change of wording in the reader has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "metrics/metrics.h"
#include "metrics/metrics_test_util.h"
#include "tests/support/testing.h"

namespace korbo::metrics {
namespace {

using korbo::testing::TempDir;
using korbo::testing::WriteFile;

TEST(ReadWebConfig, PathsCountFromTheFilesDirectory) {
  TempDir dir;
  // This user's hash asks for the "$2y$" prefix, while the second user's takes the helper's
  // default. One is quoted in the YAML and the other plain, so both ways of writing a hash are
  // read.
  const std::string hash = testing::BcryptHash("pw", "$2y$");
  const auto path = dir.path() / "web.yml";
  WriteFile(path,
            "tls_server_config:\n"
            "  cert_file: certs/../server.pem\n"
            "  key_file: /etc/korbo/server.key\n"
            "basic_auth_users:\n"
            "  prometheus: '" +
                hash +
                "'\n"
                "  other: " +
                testing::BcryptHash("x") + "\n");
  auto got = ReadWebConfig(path.string());
  ASSERT_FALSE(got.err) << got.err.Text();
  // The relative path is joined to the directory of web.yml and "certs/.." is removed as text, so
  // no certs directory need exist. An absolute path replaces the directory in the join. Neither
  // file is created, as the reader only builds the paths.
  EXPECT_EQ(got.value.CertFile, (dir.path() / "server.pem").string());
  EXPECT_EQ(got.value.KeyFile, "/etc/korbo/server.key");
  // An ASSERT, so that at() below is not reached when the users are missing.
  ASSERT_EQ(got.value.Users.size(), 2u);
  EXPECT_EQ(got.value.Users.at("prometheus"), hash);
  EXPECT_TRUE(got.value.TLS());
  EXPECT_TRUE(got.value.Auth());
}

TEST(ReadWebConfig, EmptyFileMeansPlainAndOpen) {
  TempDir dir;
  // The first two load as a null document and return before the members are checked. The third is
  // a map whose one member is null, which counts as no users; an empty tls_server_config is
  // refused instead, as the next test shows.
  for (const char* content : {"", "# nothing yet\n", "basic_auth_users:\n"}) {
    WriteFile(dir.path() / "web.yml", content);
    auto got = ReadWebConfig((dir.path() / "web.yml").string());
    ASSERT_FALSE(got.err) << content << ": " << got.err.Text();
    EXPECT_FALSE(got.value.TLS()) << content;
    EXPECT_FALSE(got.value.Auth()) << content;
  }
}

TEST(ReadWebConfig, RefusesWhatItWouldNotActOn) {
  const std::string hash = testing::BcryptHash("pw");
  struct Case {
    std::string content;
    std::string want;  // after "metrics: web configuration PATH: "
  };
  const Case cases[] = {
      {"tls_server_config:\n  cert_file: a.pem\n",
       "\"tls_server_config\" has cert_file but no key_file"},
      {"tls_server_config:\n  key_file: a.key\n",
       "\"tls_server_config\" has key_file but no cert_file"},
      {"tls_server_config:\n", "\"tls_server_config\" is empty"},
      {"tls_server_config: yes\n", "tls_server_config is not a map"},
      {"tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n  client_ca_file: ca.pem\n",
       "unknown member \"tls_server_config.client_ca_file\""},
      {"tls_server_config:\n  cert_file: ''\n  key_file: a.key\n",
       "\"tls_server_config.cert_file\" is not a non-empty text"},
      {"tls_server_config:\n  cert_file: [a]\n  key_file: a.key\n",
       "\"tls_server_config.cert_file\" is not a non-empty text"},
      {"http_server_config:\n  http2: false\n", "unknown member \"http_server_config\""},
      {"basic_auth_user:\n  a: " + hash + "\n", "unknown member \"basic_auth_user\""},
      {"basic_auth_users:\n  a: " + hash + "\nbasic_auth_users:\n  b: " + hash + "\n",
       "\"basic_auth_users\" is given twice"},
      {"basic_auth_users:\n  a: " + hash + "\n  a: " + hash + "\n",
       "basic_auth_users: user \"a\" is given twice"},
      {"basic_auth_users:\n  alice: secret\n",
       "basic_auth_users: the password of \"alice\" is not a bcrypt hash ($2y$...)"},
      {"basic_auth_users:\n  alice: $1$abc$defghijklmnopqrstuvwxyz\n",
       "basic_auth_users: the password of \"alice\" is not a bcrypt hash ($2y$...)"},
      {"basic_auth_users:\n  alice: '" + hash.substr(0, 59) + "'\n",
       "basic_auth_users: the password of \"alice\" is not a bcrypt hash ($2y$...)"},
      {"basic_auth_users:\n  'a:b': " + hash + "\n",
       "basic_auth_users: user name \"a:b\" contains \":\""},
      {"basic_auth_users:\n  - alice\n", "\"basic_auth_users\" is not a map"},
      {"- tls_server_config\n", "the file is not a map"},
      {"basic_auth_users: {a: 1\n", "line 2, column 1: end of map flow not found"},
  };
  TempDir dir;
  const auto path = dir.path() / "web.yml";
  for (const auto& c : cases) {
    WriteFile(path, c.content);
    auto got = ReadWebConfig(path.string());
    // EXPECT and not ASSERT, so one wrong message does not hide the cases after it; the content is
    // printed to tell which one failed.
    EXPECT_EQ(got.err.Text(), "metrics: web configuration " + path.string() + ": " + c.want)
        << c.content;
    // The hash is as good as a password to whoever guesses offline.
    EXPECT_EQ(got.err.Text().find(hash), std::string::npos) << c.content;
  }
  // Never written, so opening it fails. The expected ending is the system's own text for a file
  // that does not exist.
  const std::string missing = (dir.path() / "none.yml").string();
  EXPECT_EQ(ReadWebConfig(missing).err.Text(),
            "metrics: web configuration " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace korbo::metrics
