#include "tests/support/testing.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace korbo::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("korbo-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may have made parts read-only; give the owner access back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string Native(std::string path) {
  if (std::filesystem::path::preferred_separator != '/') {
    for (char& c : path) {
      if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
    }
  }
  return path;
}

int FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

struct ClosedPort::Sockets {
  asio::io_context io;
  asio::ip::tcp::acceptor v4{io};
  asio::ip::tcp::acceptor v6{io};
};

ClosedPort::ClosedPort() : sockets_(std::make_unique<Sockets>()) {
  // Bound and never listening: a connection attempt gets a reset. No
  // SO_REUSEADDR, which on Windows would let another socket bind over it.
  // "localhost" may be tried on ::1 too, so the port must be closed there
  // as well.
  for (int attempt = 0; attempt < 50; ++attempt) {
    Sockets& s = *sockets_;
    s.v4.open(asio::ip::tcp::v4());
    s.v4.bind({asio::ip::address_v4::loopback(), 0});
    port_ = s.v4.local_endpoint().port();
    std::error_code ec;
    s.v6.open(asio::ip::tcp::v6(), ec);
    if (ec) return;  // no IPv6 here
    s.v6.bind({asio::ip::address_v6::loopback(), static_cast<unsigned short>(port_)}, ec);
    // Only a port in use on ::1 asks for another; any other answer means
    // there is no ::1 to connect to.
    if (ec != asio::error::address_in_use) return;
    s.v4.close();
    s.v6.close();
  }
  throw std::runtime_error("cannot hold a closed port on ::1 and 127.0.0.1");
}

ClosedPort::~ClosedPort() = default;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace korbo::testing
