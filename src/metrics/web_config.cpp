// The exporter web configuration file (--web.config.file), read strictly: a
// member Korbo does not act on is an error, never ignored, so that nobody
// believes a setting is in force when it is not.
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/error.h"
#include "metrics/metrics.h"

namespace korbo::metrics {
namespace {

// Far above any real file; a larger one is not a web configuration.
constexpr size_t kMaxWebConfigBytes = 1 << 20;

base::Result<std::string> readFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return base::Errorf("{}", std::strerror(errno));
  std::string text;
  char buf[16384];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    text.append(buf, got);
    if (text.size() > kMaxWebConfigBytes) return base::Errorf("larger than 1 MiB");
  }
  if (std::ferror(f.get())) return base::Errorf("{}", std::strerror(errno));
  return text;
}

// The members of map `node` (named `where`), each checked against `known`
// and for repeats: a repeated key would otherwise silently take one value.
base::Error checkMembers(const YAML::Node& node, const std::string& where,
                         const std::set<std::string>& known) {
  if (!node.IsMap()) return base::Errorf("{} is not a map", where);
  std::set<std::string> seen;
  for (const auto& kv : node) {
    if (!kv.first.IsScalar()) return base::Errorf("{} has a member name that is not a text", where);
    const std::string& name = kv.first.Scalar();
    const std::string full = where == "the file" ? name : where + "." + name;
    if (!known.contains(name)) return base::Errorf("unknown member \"{}\"", full);
    if (!seen.insert(name).second) return base::Errorf("\"{}\" is given twice", full);
  }
  return {};
}

base::Result<std::string> text(const YAML::Node& node, const std::string& name) {
  if (!node.IsScalar() || node.Scalar().empty()) {
    return base::Errorf("\"{}\" is not a non-empty text", name);
  }
  return node.Scalar();
}

// bcrypt's modular form: "$2a$", "$2b$" or "$2y$", a two-digit cost, "$",
// then 53 characters of salt and hash.
bool isBcrypt(const std::string& h) {
  if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '3' || h[5] < '0' || h[5] > '9') return false;
  for (size_t i = 7; i < h.size(); ++i) {
    const char c = h[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

base::Error readTLS(const YAML::Node& tls, const std::filesystem::path& dir, WebConfig& out) {
  if (tls.IsNull()) return base::Errorf("\"tls_server_config\" is empty");
  if (auto err = checkMembers(tls, "tls_server_config", {"cert_file", "key_file"})) return err;
  const auto cert = tls["cert_file"];
  const auto key = tls["key_file"];
  if (!cert) return base::Errorf("\"tls_server_config\" has key_file but no cert_file");
  if (!key) return base::Errorf("\"tls_server_config\" has cert_file but no key_file");
  auto certFile = text(cert, "tls_server_config.cert_file");
  if (certFile.err) return certFile.err;
  auto keyFile = text(key, "tls_server_config.key_file");
  if (keyFile.err) return keyFile.err;
  // Relative to the file, as Prometheus's exporters read them.
  out.CertFile = (dir / certFile.value).lexically_normal().string();
  out.KeyFile = (dir / keyFile.value).lexically_normal().string();
  return {};
}

base::Error readUsers(const YAML::Node& users, WebConfig& out) {
  if (users.IsNull()) return {};
  if (!users.IsMap()) return base::Errorf("\"basic_auth_users\" is not a map");
  for (const auto& kv : users) {
    if (!kv.first.IsScalar() || kv.first.Scalar().empty()) {
      return base::Errorf("\"basic_auth_users\" has a user name that is not a non-empty text");
    }
    const std::string& name = kv.first.Scalar();
    // Basic authentication splits "user:password" at the first colon.
    if (name.find(':') != std::string::npos) {
      return base::Errorf("basic_auth_users: user name \"{}\" contains \":\"", name);
    }
    // The hash is not echoed: it is as good as the password to a guesser.
    if (!kv.second.IsScalar() || !isBcrypt(kv.second.Scalar())) {
      return base::Errorf("basic_auth_users: the password of \"{}\" is not a bcrypt hash ($2y$...)",
                          name);
    }
    if (!out.Users.emplace(name, kv.second.Scalar()).second) {
      return base::Errorf("basic_auth_users: user \"{}\" is given twice", name);
    }
  }
  return {};
}

}  // namespace

base::Result<WebConfig> ReadWebConfig(const std::string& path) {
  auto fail = [&](const base::Error& why) {
    return base::Wrapf(why, "metrics: web configuration {}: {}", path, why);
  };
  auto content = readFile(path);
  if (content.err) return fail(content.err);
  YAML::Node root;
  try {
    root = YAML::Load(content.value);
  } catch (const YAML::Exception& e) {
    return fail(base::Errorf("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  WebConfig out;
  // An empty file is a valid configuration: plain HTTP, no login.
  if (root.IsNull()) return out;
  if (auto err = checkMembers(root, "the file", {"tls_server_config", "basic_auth_users"})) {
    return fail(err);
  }
  const auto dir = std::filesystem::path(path).parent_path();
  if (const auto tls = root["tls_server_config"]) {
    if (auto err = readTLS(tls, dir, out)) return fail(err);
  }
  if (const auto users = root["basic_auth_users"]) {
    if (auto err = readUsers(users, out)) return fail(err);
  }
  return out;
}

}  // namespace korbo::metrics
