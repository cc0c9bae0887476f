#pragma once

// Test certificates whose CA the TLS client trusts, shared by every test of a
// program that checks certificates. Header-only, like the loopback server
// that serves them. POSIX.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"

namespace korbo::testing {

/// A gtest environment that makes TestCerts in a temporary directory before
/// the first test of the program runs, and removes them after the last. The
/// CA stands in for the system's trusted roots: the client reads
/// SSL_CERT_FILE once, when its first TLS context is made, so it is set
/// before any test could make one.
class TrustedCerts : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ASSERT_TRUE(certs_.Make(dir_->path())) << "openssl could not make the test certificates";
    ::setenv("SSL_CERT_FILE", certs_.caFile.c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

  /// The files; their paths are empty until SetUp has run.
  const TestCerts& certs() const { return certs_; }
  /// The directory that holds them (the CA's key is "ca.key" there), for a
  /// test that signs more; valid between SetUp and TearDown.
  std::string dir() const { return dir_->str(); }

 private:
  std::unique_ptr<TempDir> dir_;
  TestCerts certs_;
};

/// The program's one TrustedCerts, registered with gtest by the first call.
/// Call it at namespace scope, so that it is registered before the tests run:
///   const korbo::testing::TrustedCerts& gTrusted = korbo::testing::UseTrustedCerts();
inline const TrustedCerts& UseTrustedCerts() {
  static const TrustedCerts* const env =
      static_cast<TrustedCerts*>(::testing::AddGlobalTestEnvironment(new TrustedCerts));
  return *env;
}

}  // namespace korbo::testing
