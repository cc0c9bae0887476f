/*
 * Starts and stops a set of simulated routers that share one I/O context and its threads. Start
 * parses the address, prepares TLS contexts for the transports in use, binds a RouterState per
 * router, queues the first accepts and only then launches the threads, so a failed bind unwinds
 * through ~Impl with no thread running. SimRouter is a thin handle that forwards to its
 * RouterState through a shared pointer. Teardown runs the other way: handles, threads, listening
 * sockets, the I/O context and at last the TLS contexts.
 */
#include "routersim/routersim.h"

#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <cstdio>
#include <optional>
#include <thread>

#include "config/storage.h"
#include "routersim/router_state.h"

namespace korbo::routersim {

namespace {

// Reports the oldest entry of OpenSSL's per-thread error queue and empties the rest, so that a
// later failure does not show a stale reason. With an empty queue the text stays "unknown error".
std::string sslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  ERR_clear_error();
  return fmt::format("{}: {}", what, buf);
}

// Small idle connections, and ephemeral DH over the 2048-bit RFC 7919 group, the size routers were seen
// to use. OpenSSL's automatic choice would be 3072 bits for AES-256 suites,
// which costs clients several times more per handshake.
bool useDH2048(SSL_CTX* ctx) {
  // Idle connections give their record buffers back: thousands stay open.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* dh = nullptr;
  // The chain stops at the first failure, so a null pctx is not passed on. dh stays null unless
  // generation gets that far, and both free functions below accept null.
  const bool ok = pctx != nullptr && EVP_PKEY_paramgen_init(pctx) == 1 &&
                  EVP_PKEY_CTX_set_dh_nid(pctx, NID_ffdhe2048) == 1 &&
                  EVP_PKEY_paramgen(pctx, &dh) == 1;
  EVP_PKEY_CTX_free(pctx);
  if (!ok) {
    EVP_PKEY_free(dh);
    return false;
  }
  if (SSL_CTX_set0_tmp_dh_pkey(ctx, dh) != 1) {  // takes dh on success only
    EVP_PKEY_free(dh);
    return false;
  }
  return true;
}

base::Result<std::unique_ptr<asio::ssl::context>> certContext(const std::string& cert,
                                                              const std::string& key) {
  if (cert.empty() || key.empty()) {
    return base::Errorf("routersim: a TLS router needs a certificate and a key file");
  }
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  asio::error_code ec;
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3,
                   ec);
  ctx->use_certificate_chain_file(cert, ec);
  if (ec) return base::Errorf("routersim: load certificate {}: {}", cert, ec.message());
  // Loaded after the certificate so that OpenSSL can compare the two: a key that does not belong
  // to the certificate fails here rather than at the first handshake.
  ctx->use_private_key_file(key, asio::ssl::context::pem, ec);
  if (ec) return base::Errorf("routersim: load key {}: {}", key, ec.message());
  // DHE suites, as RouterOS negotiates with a certificate.
  if (!useDH2048(ctx->native_handle())) {
    return base::Errorf("routersim: TLS: {}", sslError("DH parameters"));
  }
  return ctx;
}

// api-ssl without a certificate: anonymous Diffie-Hellman only, TLS 1.2 at
// most (TLS 1.3 has no anonymous suites).
base::Result<std::unique_ptr<asio::ssl::context>> anonContext() {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  // Security level 1 and above rule out suites without authentication, so the level must be 0 for
  // an ADH suite to be offered.
  SSL_CTX_set_security_level(native, 0);
  if (SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, "ADH:@SECLEVEL=0") != 1 || !useDH2048(native)) {
    return base::Errorf("routersim: anonymous TLS: {}", sslError("setup"));
  }
  return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------
// SimRouter

int SimRouter::Port() const { return state_->Port(); }
std::string SimRouter::Address() const { return state_->Endpoint(); }
RouterDef SimRouter::Def() const { return state_->Def(); }
void SimRouter::SetDef(RouterDef def) { state_->SetDef(std::move(def)); }
void SimRouter::Change(const std::function<void(RouterDef&)>& fn) { state_->Change(fn); }
Faults SimRouter::GetFaults() const { return state_->GetFaults(); }
base::Error SimRouter::SetFaults(Faults faults) { return state_->SetFaults(std::move(faults)); }
Stats SimRouter::GetStats() const { return state_->GetStats(); }

bool SimRouter::WaitFor(const std::function<bool(const Stats&)>& pred,
                        std::chrono::milliseconds timeout) const {
  return state_->WaitFor(pred, timeout);
}

std::vector<std::vector<std::string>> SimRouter::Received() const { return state_->Received(); }

std::vector<std::string> SimRouter::ReceivedCommands() const {
  std::vector<std::string> out;
  // An empty sentence would become "", so that the indexes still match Received().
  for (const auto& s : state_->Received()) out.push_back(s.empty() ? "" : s.front());
  return out;
}

void SimRouter::ClearReceived() { state_->ClearReceived(); }

config::Router SimRouter::Entry() const {
  // One copy serves all the fields taken from it, so name, credentials and TLS flags belong to the
  // same description even if Change runs meanwhile.
  const RouterDef def = state_->Def();
  config::Router r;
  r.Name = def.Identity;
  r.Address = state_->Ip().to_string();
  r.Port = state_->Port();
  r.Username = def.Username;
  r.Password = def.Password;
  r.UseTLS = def.Transport != Transport::kPlain;
  r.InsecureSkipVerify = r.UseTLS;
  return r;
}

// ---------------------------------------------------------------------------
// Simulator

struct Simulator::Impl {
  // Declared before the context so that they outlive the TLS streams that
  // its pending handlers still hold.
  std::unique_ptr<asio::ssl::context> cert_ctx;
  std::unique_ptr<asio::ssl::context> anon_ctx;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<RouterState>> states;

  ~Impl() {
    work.reset();
    // Handlers still queued are left unrun; if only the work guard were dropped, run() would go on
    // until the last open connection finished.
    io.stop();
    for (auto& t : threads) t.join();
    // Listening sockets go before the context that serves them; pending
    // connections are destroyed with the context's handlers.
    for (auto& s : states) s->CloseAcceptor();
    states.clear();
  }
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // Same order as the states, so Router(i) is the i-th entry of Options::Routers. The constructor
  // is private, out of make_unique's reach.
  for (auto& s : impl_->states) routers_.push_back(std::unique_ptr<SimRouter>(new SimRouter(s)));
}

Simulator::~Simulator() {
  // The handles share the RouterStates, which refer to the I/O context inside Impl, so they must
  // let go first.
  routers_.clear();
  impl_.reset();
}

base::Result<std::unique_ptr<Simulator>> Simulator::Start(Options options) {
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(options.Address, ec);
  if (ec) return base::Errorf("routersim: bad address {}: {}", options.Address, ec.message());
  auto impl = std::make_unique<Impl>();
  const auto started = std::chrono::steady_clock::now();
  for (const auto& def : options.Routers) {
    // Routers of one kind share one context, made before a port is bound, so a bad certificate
    // fails early.
    if (def.Transport == Transport::kTLS && !impl->cert_ctx) {
      auto ctx = certContext(options.CertFile, options.KeyFile);
      if (ctx.err) return ctx.err;
      impl->cert_ctx = std::move(ctx.value);
    }
    if (def.Transport == Transport::kAnonTLS && !impl->anon_ctx) {
      auto ctx = anonContext();
      if (ctx.err) return ctx.err;
      impl->anon_ctx = std::move(ctx.value);
    }
  }
  for (size_t i = 0; i < options.Routers.size(); ++i) {
    RouterDef& def = options.Routers[i];
    asio::ssl::context* tls = nullptr;
    if (def.Transport == Transport::kTLS) tls = impl->cert_ctx.get();
    if (def.Transport == Transport::kAnonTLS) tls = impl->anon_ctx.get();
    // def is given away here, so its Transport is read above.
    auto state = std::make_shared<RouterState>(impl->io, std::move(def), tls, options.Record,
                                               started, address);
    // With BasePort 9000 the third router (i = 2) gets 9002; 0 leaves each choice to the system.
    const int port = options.BasePort > 0 ? options.BasePort + static_cast<int>(i) : 0;
    if (base::Error err = state->Bind(port)) return err;  // ~Impl closes what was bound
    impl->states.push_back(std::move(state));
  }
  // Accepting can be set up from this thread because no I/O thread runs yet.
  for (auto& s : impl->states) s->StartAccepting();
  // Keeps run() from returning when nothing is pending, for example while every router refuses
  // connections.
  impl->work.emplace(impl->io.get_executor());
  // Zero or a negative count still gives one thread.
  const int threads = std::max(1, options.Threads);
  for (int i = 0; i < threads; ++i) {
    impl->threads.emplace_back([io = &impl->io] { io->run(); });
  }
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

std::vector<config::Router> Simulator::Entries() const {
  std::vector<config::Router> out;
  out.reserve(routers_.size());
  for (const auto& r : routers_) out.push_back(r->Entry());
  return out;
}

base::Error Simulator::WriteRoutersJson(const std::string& path) const {
  // Qualified because the plain name would find this member function instead of the free one.
  return routersim::WriteRoutersJson(path, Entries());
}

// ---------------------------------------------------------------------------
// routers.json

base::Error WriteRoutersJson(const std::string& path, const std::vector<config::Router>& routers) {
  // Written as Korbo itself saves the file, so the two cannot drift apart.
  if (auto err = config::writeJSONFile(path, routers)) {
    return base::Wrapf(err, "routersim: {}", err);
  }
  return {};
}

}  // namespace korbo::routersim
