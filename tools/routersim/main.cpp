// korbo-routersim: serves simulated RouterOS routers on loopback until it is
// interrupted. See --help.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rlimit.h"
#include "routersim/routersim.h"

// Serves a set of simulated routers in one process until SIGINT or SIGTERM arrives. Command-line
// options become an Args, from which demoRouters or mixRouters builds the router list; main then
// adds the common delay, makes a certificate if a TLS router needs one, and starts the Simulator
// with a copy of that list. The list's order ties the parts together: index i means the same
// router in the list, the Simulator, the written entries and Flapper. Signals have to be blocked
// before the Simulator starts, and the main thread then waits for them, running Flapper's rounds
// in between when flapping is on.
extern char** environ;

namespace {

using korbo::routersim::Faults;
using korbo::routersim::LoginMode;
using korbo::routersim::RouterDef;
using korbo::routersim::Simulator;
using korbo::routersim::Transport;

// The defaults and the demo list in this text are typed by hand, so a change to Args, demoRouters
// or Flapper has to be made here too. It goes to stdout for --help and to stderr after a
// complaint, passed as an argument to "{}" and so not read as a format string.
constexpr const char* kUsage = R"(Usage: korbo-routersim [options]

Serves simulated MikroTik routers over the RouterOS API on 127.0.0.1 (or
--address), one port per router, until SIGINT or SIGTERM.

Options:
  --count N             routers to serve (default 10; ignored by --mix demo)
  --address A           local IPv4 or IPv6 address to listen on (default
                        127.0.0.1); on Linux all of 127.0.0.0/8 is loopback,
                        so more routers than one address has ports for can be
                        served from 127.0.0.2, 127.0.0.3 ...
  --base-port P         port of the first router, the others follow (default
                        18728; 0 picks free ports)
  --mix KIND            plain | tls | anon | challenge | demo (default plain)
                          plain      plain TCP, name+password login
                          tls        TLS with a certificate (see --cert)
                          anon       anonymous-DH TLS 1.2, like api-ssl
                                     without a certificate
                          challenge  plain TCP, pre-6.43 challenge login
                          demo       eleven routers of mixed kinds: plain, TLS,
                                     anonymous TLS, challenge login on
                                     RouterOS 6, CHR without routerboard or
                                     sensors, slow (0.7 s per reply), a
                                     CCR2004 with a failed power supply, one
                                     with a RouterOS update available, one
                                     outdoors below zero, one whose
                                     routers.json entry carries a wrong
                                     password, one with its port closed
  --login METHOD        password | challenge: the login method of every router
                        (default: challenge for --mix challenge, else password;
                        ignored by --mix demo)
  --delay-ms D          added delay before every reply, all routers (default 0)
  --user U              login user name of every router (default "admin")
  --password P          login password of every router (default "korbo")
  --cert FILE --key FILE
                        PEM certificate and key for TLS routers (default: a
                        self-signed pair made with the openssl program in a
                        temporary directory)
  --threads T           I/O threads (default 2)
  --flap SECONDS        every SECONDS, switch faults on and off at random: each
                        router, with the chance given by --flap-percent, gets
                        one fault picked at random, and every other router is
                        cleared back to how it started. The faults: refuse
                        (port closed), reset (connections reset at accept),
                        hang (nothing is ever answered), delay (every reply
                        waits --flap-delay-ms), garbage (bytes that are not a
                        sentence, then close), drop (half an answer, then
                        close) and flood (an answer without end: an endless
                        word, an endless sentence or endless "!re"
                        sentences, picked at random); garbage, drop and flood
                        pick the command they answer so at random. Health
                        flaps too: each router, with the same chance, runs
                        hot (CPU load at 95 %, temperatures 35 degrees up)
                        or, with power supplies, has one fail. Each round
                        of changes is one line on stderr (default 0: off)
  --flap-percent P      chance in percent that a router is faulted at each
                        change (default 20)
  --flap-delay-ms D     the reply delay of the delay fault (default 6000, more
                        than Korbo's default 5 s check time-out)
  --seed N              seed of the random choices of --flap, so that a run
                        can be repeated (default 1)
  --write-routers FILE  write a routers.json that points at the routers
  --help                show this text
)";

// The options as parsed, with the defaults used for those not given.
struct Args {
  int count = 10;
  std::string address = "127.0.0.1";
  int base_port = 18728;
  std::string mix = "plain";
  // Empty means not given: --mix then decides the login method. It has to differ from an explicit
  // "password", which overrides --mix challenge.
  std::string login;
  int delay_ms = 0;
  std::string user = "admin";
  std::string password = "korbo";
  // While either this or key is empty, main makes a new pair for TLS routers and puts its paths in
  // both.
  std::string cert;
  std::string key;
  int threads = 2;
  std::string write_routers;
  int flap_seconds = 0;
  int flap_percent = 20;
  int flap_delay_ms = 6000;
  unsigned seed = 1;
};

// Takes the text only if the number fills it: "12" and "-5" pass, while "", "12x", "+5" and a
// number too large for int fail. Since "12x" still leaves 12 in out, the result has to be checked
// before out is used. Range checks are left to the caller.
bool parseInt(std::string_view s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Returns an empty text on success, else the complaint.
std::string parseArgs(int argc, char** argv, Args& a, bool& help) {
  // Options are handled from left to right, so a repeated one overwrites the earlier value. Help
  // ends the parsing at once: what stands after it is not looked at, but a bad option before it is
  // still reported.
  for (int i = 1; i < argc; ++i) {
    std::string_view opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      help = true;
      return "";
    }
    // Every option but help takes a value, and the next word is taken as that value whatever it
    // looks like. In "--delay-ms -5" the word "-5" is consumed here and then refused by the range
    // check.
    if (i + 1 >= argc) return fmt::format("option {} needs a value", opt);
    std::string_view val = argv[++i];
    // Stays true for options that take free text; the others set it, and one check after the chain
    // reports the failure.
    bool ok = true;
    if (opt == "--count") {
      ok = parseInt(val, a.count) && a.count > 0;
    } else if (opt == "--address") {
      a.address = val;
    } else if (opt == "--base-port") {
      ok = parseInt(val, a.base_port) && a.base_port >= 0 && a.base_port < 65536;
    } else if (opt == "--mix") {
      a.mix = val;
      ok = a.mix == "plain" || a.mix == "tls" || a.mix == "anon" || a.mix == "challenge" ||
           a.mix == "demo";
    } else if (opt == "--login") {
      a.login = val;
      ok = a.login == "password" || a.login == "challenge";
    } else if (opt == "--delay-ms") {
      ok = parseInt(val, a.delay_ms) && a.delay_ms >= 0;
    } else if (opt == "--user") {
      a.user = val;
    } else if (opt == "--password") {
      a.password = val;
    } else if (opt == "--cert") {
      a.cert = val;
    } else if (opt == "--key") {
      a.key = val;
    } else if (opt == "--threads") {
      ok = parseInt(val, a.threads) && a.threads > 0;
    } else if (opt == "--write-routers") {
      a.write_routers = val;
    } else if (opt == "--flap") {
      ok = parseInt(val, a.flap_seconds) && a.flap_seconds >= 0;
    } else if (opt == "--flap-percent") {
      ok = parseInt(val, a.flap_percent) && a.flap_percent >= 0 && a.flap_percent <= 100;
    } else if (opt == "--flap-delay-ms") {
      ok = parseInt(val, a.flap_delay_ms) && a.flap_delay_ms >= 0;
    } else if (opt == "--seed") {
      // Parsed as a signed int so that a negative seed is refused instead of wrapping to a large
      // unsigned one. A failed parse also passes through the cast, but the check below returns
      // before the seed is used.
      int seed = 0;
      ok = parseInt(val, seed) && seed >= 0;
      a.seed = static_cast<unsigned>(seed);
    } else {
      return fmt::format("unknown option {}", opt);
    }
    if (!ok) return fmt::format("bad value for {}: {}", opt, val);
  }
  // The last port used is base_port + count - 1, so a sum of exactly 65536 still fits: base 65526
  // with 10 routers ends at 65535. Base 0 asks for free ports and needs no check, and demo does
  // not use count.
  if (a.base_port > 0 && a.base_port + a.count > 65536 && a.mix != "demo") {
    return "the ports do not fit below 65536";
  }
  return "";
}

// Runs a program without a shell and waits; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
  // posix_spawnp wants a null-terminated array of non-const pointers. They point into args, which
  // has to stay unchanged until the call returns, and its first element has to be the program,
  // which is looked up in PATH.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Its progress dots would clutter the router lines.
  posix_spawn_file_actions_t quiet;
  // The redirections apply to the child alone; this process keeps its own stdout and stderr. As
  // the program's error text is discarded too, the caller learns only success or failure.
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // The exit code means something only after a normal exit, so a child killed by a signal counts
  // as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A self-signed certificate for TLS routers, in a fresh temporary directory.
std::string makeCertificate(const std::string& address, std::string& dir, std::string& cert,
                            std::string& key) {
  // mkdtemp replaces the six X's in place, which is why the path is built in a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "korbo-routersim-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return "cannot make a temporary directory";
  // Set only once the directory exists, and before openssl runs. A non-empty dir therefore tells
  // the caller that there is something to remove, also when this function returns an error.
  dir = tmpl;
  cert = dir + "/cert.pem";
  key = dir + "/key.pem";
  std::string names = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  if (address != "127.0.0.1") names += ",IP:" + address;
  if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
            cert, "-days", "365", "-subj", "/CN=korbo-routersim", "-addext", names})) {
    return "openssl could not make a certificate";
  }
  return "";
}

// Builds the last part of a router's line on stdout from its definition alone, so it describes how
// the router started and not what flapping does to it later. For instance, a TLS router with a
// failed supply reads "tls, psu2-state fail".
std::string kindOf(const RouterDef& s) {
  std::string kind = korbo::routersim::TransportName(s.Transport);
  if (s.Login == LoginMode::kChallenge) kind += ", challenge login";
  if (!s.HasRouterboard) kind += ", no routerboard";
  if (s.Faults.ReplyDelay.count() > 0) {
    kind += fmt::format(", {} ms reply delay", s.Faults.ReplyDelay.count());
  }
  if (s.Faults.Refuse) kind += ", port closed";
  if (s.Version.starts_with("6.")) kind += ", RouterOS 6";
  if (s.Health.empty()) kind += ", no sensors";
  for (const auto& r : s.Health) {
    if (r.Name.starts_with("psu") && r.Name.ends_with("-state") && r.Value != "ok") {
      kind += fmt::format(", {} {}", r.Name, r.Value);
    }
    if (r.Type == "C" && r.Value.starts_with('-')) {
      kind += ", below zero";
      // One reading below zero is enough; without the break, each further one would add the same
      // words again.
      break;
    }
  }
  // Cuts the channel off for the comparison: "7.16.2 (stable)" becomes "7.16.2". A version without
  // a space is kept whole, since find then returns npos.
  const std::string installed = s.Version.substr(0, s.Version.find(' '));
  if (!s.LatestVersion.empty() && s.LatestVersion != installed) {
    kind += fmt::format(", update {} -> {}", installed, s.LatestVersion);
  }
  return kind;
}

// Each router is pushed first and then adjusted through r.back(), so the adjustments have to stay
// directly below their own push_back.
std::vector<RouterDef> demoRouters(const Args& a) {
  // The sample number picks the board and its derived figures, while the name replaces the
  // generated identity. The lambda below does the same for boards chosen by name.
  auto make = [&](int sample, const char* name) {
    RouterDef s = korbo::routersim::SampleRouter(sample);
    s.Identity = name;
    s.Username = a.user;
    s.Password = a.password;
    return s;
  };
  auto board = [&](const char* kind, int sample, const char* name) {
    RouterDef s = korbo::routersim::BoardRouter(kind, sample);
    s.Identity = name;
    s.Username = a.user;
    s.Password = a.password;
    return s;
  };
  std::vector<RouterDef> r;
  r.push_back(make(0, "office-hex"));
  r.push_back(make(2, "core-ccr2004"));
  r.back().Transport = Transport::kTLS;
  // Only these two readings change; the other supply keeps its own, so the router shows one failed
  // supply out of two.
  korbo::routersim::SetReading(r.back(), "psu2-state", "fail");
  korbo::routersim::SetReading(r.back(), "psu2-voltage", "0.0");
  r.push_back(make(1, "lab-ax-lite"));
  r.back().Transport = Transport::kAnonTLS;
  r.push_back(board("hEX PoE lite v6", 4, "legacy-poe"));
  r.back().Login = LoginMode::kChallenge;
  // Challenge login belongs to versions before 6.43, so the board's 6.49.18 is lowered to match.
  // With 6.49.18 as latest version, its line also says "update 6.42.12 -> 6.49.18".
  r.back().Version = "6.42.12 (long-term)";
  r.back().CurrentFirmware = r.back().UpgradeFirmware = "6.42.12";
  r.back().LatestVersion = "6.49.18";
  r.push_back(make(3, "cloud-chr"));
  r.push_back(board("update due", 8, "branch-rb5009"));
  r.push_back(board("hAP ax3", 9, "home-ax3"));
  r.push_back(board("wAP ac outdoor", 10, "roof-wap"));
  r.push_back(make(5, "slow-ac2"));
  // Six replies per check (login, three facts, health, updates) at 0.7 s
  // each: visibly slow, yet inside the default 5 s check time-out, so the
  // row ends Online with all its figures.
  r.back().Faults.ReplyDelay = std::chrono::milliseconds(700);
  // The router itself expects the normal password. main finds it by this identity and writes a
  // wrong password into its entry, so the two strings have to stay equal.
  r.push_back(make(6, "wrong-password-rb5009"));
  r.push_back(make(7, "unreachable"));
  r.back().Faults.Refuse = true;
  return r;
}

std::vector<RouterDef> mixRouters(const Args& a) {
  std::vector<RouterDef> r;
  for (int i = 0; i < a.count; ++i) {
    RouterDef s = korbo::routersim::SampleRouter(i);
    s.Username = a.user;
    s.Password = a.password;
    if (a.mix == "tls") s.Transport = Transport::kTLS;
    if (a.mix == "anon") s.Transport = Transport::kAnonTLS;
    // An explicit --login wins over the mix: "--mix challenge --login password" gives password
    // logins, and "--mix tls --login challenge" gives challenge logins over TLS.
    if (a.login == "challenge" || (a.mix == "challenge" && a.login.empty())) {
      s.Login = LoginMode::kChallenge;
      s.Version = "6.42.12 (long-term)";
      if (s.HasRouterboard) s.CurrentFirmware = s.UpgradeFirmware = "6.42.12";
    }
    r.push_back(std::move(s));
  }
  return r;
}

// Switches faults on and off at random for --flap. Routers not picked go back
// to the faults they started with, so --delay-ms and the demo's kinds stay.
class Flapper {
 public:
  // Copies the starting state of the routers, in the Simulator's order, because Change uses one
  // index for both. The Simulator is held by reference and has to outlive this object.
  Flapper(Simulator& sim, const std::vector<RouterDef>& routers, const Args& a)
      : sim_(sim), rng_(a.seed), percent_(a.flap_percent), delay_(a.flap_delay_ms) {
    for (const auto& r : routers) base_.push_back(r.Faults);
    defs_ = routers;
  }

  // Runs one round in two separate passes, faults and then health, so a router can be hit by both.
  // Each pass starts from the stored copies, never from the last round's result, so nothing adds
  // up: a sensor that starts at 45 shows 80 however often it is picked. The number of random draws
  // depends on earlier ones, so adding or moving a draw changes what a given seed produces.
  void Change() {
    static constexpr const char* kKinds[] = {"refuse",  "reset", "hang", "delay",
                                             "garbage", "drop",  "flood"};
    static constexpr const char* kCommands[] = {"/login",
                                                "/system/resource/print",
                                                "/system/identity/print",
                                                "/system/routerboard/print",
                                                "/system/health/print",
                                                "/system/package/update/print"};
    constexpr size_t nKinds = std::size(kKinds);
    // Draws 0 to 99 and compares with less-than, so 20 percent means the values 0 to 19, 0 never
    // picks a router and 100 always does.
    std::uniform_int_distribution<int> chance(0, 99);
    std::uniform_int_distribution<size_t> kind(0, nKinds - 1);
    std::uniform_int_distribution<size_t> command(0, std::size(kCommands) - 1);
    size_t counts[nKinds] = {};
    int failed = 0;
    ++changes_;
    for (size_t i = 0; i < base_.size(); ++i) {
      Faults f = base_[i];
      if (chance(rng_) < percent_) {
        const size_t k = kind(rng_);
        ++counts[k];
        // The case numbers are positions in kKinds, which also names the counters in the summary
        // line, so both have to be changed together.
        switch (k) {
          case 0:
            f.Refuse = true;
            break;
          case 1:
            f.ResetOnAccept = true;
            break;
          case 2:
            f.Hang = true;
            break;
          case 3:
            // Replaces the router's starting delay rather than adding to it: with the defaults,
            // the demo's 700 ms router waits 6000 ms.
            f.ReplyDelay = std::chrono::milliseconds(delay_);
            break;
          case 4:
            f.GarbageOn = kCommands[command(rng_)];
            break;
          case 5:
            f.DropOn = kCommands[command(rng_)];
            break;
          case 6: {
            // The right side of an assignment is evaluated first, so the command is drawn before
            // the kind of flood. Splitting the statement the other way round would change the
            // sequence for a seed.
            std::string* floods[] = {&f.EndlessWordOn, &f.EndlessSentenceOn, &f.EndlessSentencesOn};
            *floods[std::uniform_int_distribution<size_t>(0, 2)(rng_)] = kCommands[command(rng_)];
            break;
          }
        }
      }
      if (auto err = sim_.Router(i).SetFaults(std::move(f))) {
        // Another program took the port while it was closed: the router
        // stays unreachable, which is one more fault, not a reason to stop.
        ++failed;
        fmt::print(stderr, "korbo-routersim: {}\n", err.Text());
      }
    }
    // Health: past the usual alert thresholds (90 % CPU, 70 degrees), or a
    // power supply down; the others back to how they started.
    int hot = 0, psuDown = 0;
    for (size_t i = 0; i < defs_.size(); ++i) {
      RouterDef d = defs_[i];
      if (chance(rng_) < percent_) {
        // These pointers lead into d.Health, so that vector must not grow or shrink while they are
        // in use.
        std::vector<korbo::routersim::HealthReading*> psus;
        for (auto& r : d.Health) {
          if (r.Name.starts_with("psu") && r.Name.ends_with("-state")) psus.push_back(&r);
        }
        // The coin is tossed only for routers that have power supplies; without any, a picked
        // router runs hot.
        if (!psus.empty() && chance(rng_) < 50) {
          psus[std::uniform_int_distribution<size_t>(0, psus.size() - 1)(rng_)]->Value = "fail";
          ++psuDown;
        } else {
          d.CPULoad = 95;
          for (auto& r : d.Health) {
            int v = 0;
            // Only whole numbers are raised: "-12" becomes "23", while a value such as "40.5" does
            // not parse and stays as it is.
            if (r.Type == "C" && parseInt(r.Value, v)) r.Value = std::to_string(v + 35);
          }
          ++hot;
        }
      }
      // Done for routers not picked as well, since this is what takes back the previous round's
      // health change.
      sim_.Router(i).SetDef(std::move(d));
    }

    std::string line = fmt::format("korbo-routersim: flap {}:", changes_);
    size_t faulted = 0;
    for (size_t k = 0; k < nKinds; ++k) {
      line += fmt::format(" {} {}", kKinds[k], counts[k]);
      // A picked router raises exactly one counter, so the sum is a number of routers. It includes
      // those whose change failed, which are also counted in failed.
      faulted += counts[k];
    }
    line += fmt::format(", {} of {} router(s) faulted", faulted, base_.size());
    line += fmt::format(", {} hot, {} with a power supply down", hot, psuDown);
    if (failed > 0) line += fmt::format(", {} change(s) failed", failed);
    fmt::print(stderr, "{}\n", line);
  }

 private:
  Simulator& sim_;
  std::vector<Faults> base_;
  std::vector<RouterDef> defs_;
  std::mt19937 rng_;
  int percent_;
  int delay_;
  int changes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  bool help = false;
  // Exit status 2 stands for bad options and 1 for a failed start.
  if (std::string err = parseArgs(argc, argv, args, help); !err.empty()) {
    fmt::print(stderr, "korbo-routersim: {}\n\n{}", err, kUsage);
    return 2;
  }
  if (help) {
    fmt::print("{}", kUsage);
    return 0;
  }

  // Every listening port and connection takes a descriptor, so many routers can pass the usual
  // limit. A failure is only reported, as a small set may still fit.
  auto limit = korbo::platform::RaiseOpenFileLimit();
  if (limit.err) fmt::print(stderr, "korbo-routersim: {}\n", limit.err.Text());

  std::vector<RouterDef> routers = args.mix == "demo" ? demoRouters(args) : mixRouters(args);
  for (auto& s : routers) {
    // Added to a delay the router already has: with --delay-ms 100 the demo's slow router waits
    // 800 ms. This has to come before the list is copied to the Simulator and Flapper, or flapping
    // would drop the delay.
    if (args.delay_ms > 0) s.Faults.ReplyDelay += std::chrono::milliseconds(args.delay_ms);
  }

  std::string temp_dir;
  bool needs_cert = false;
  // One TLS router is enough to need the pair. Anonymous TLS works without a certificate, so --mix
  // anon does not run openssl.
  for (const auto& s : routers) needs_cert = needs_cert || s.Transport == Transport::kTLS;
  if (needs_cert && (args.cert.empty() || args.key.empty())) {
    if (std::string err = makeCertificate(args.address, temp_dir, args.cert, args.key);
        !err.empty()) {
      fmt::print(stderr, "korbo-routersim: {}\n", err);
      if (!temp_dir.empty()) std::filesystem::remove_all(temp_dir);
      return 1;
    }
  }

  // Signals are taken by sigwait below, never by the serving threads.
  sigset_t signals;
  // Threads inherit the signal mask of their creator, so the block has to come before
  // Simulator::Start. A signal that arrives from here on stays pending until the wait below takes
  // it.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Simulator::Options options;
  // A copy, because options is moved away while the list is still needed for the entries, the
  // printed lines and Flapper.
  options.Routers = routers;
  options.Address = args.address;
  options.BasePort = args.base_port;
  options.CertFile = args.cert;
  options.KeyFile = args.key;
  options.Threads = args.threads;
  options.Record = false;
  auto sim = Simulator::Start(std::move(options));
  if (sim.err) {
    fmt::print(stderr, "korbo-routersim: {}\n", sim.err.Text());
    if (!temp_dir.empty()) std::filesystem::remove_all(temp_dir);
    return 1;
  }

  std::vector<korbo::config::Router> entries = sim.value->Entries();
  for (size_t i = 0; i < routers.size(); ++i) {
    if (args.mix == "demo" && routers[i].Identity == "wrong-password-rb5009") {
      // Only the entry is changed, after the router has started with the right password, so logins
      // made from the written file fail.
      entries[i].Password = "wrong-" + args.password;
    }
  }
  // The file is complete before the first line appears, so a reader of the
  // lines may rely on it.
  if (!args.write_routers.empty()) {
    // A failed write is reported, but the routers are already up and go on serving.
    if (auto err = korbo::routersim::WriteRoutersJson(args.write_routers, entries)) {
      fmt::print(stderr, "korbo-routersim: {}\n", err.Text());
    }
  }
  for (size_t i = 0; i < routers.size(); ++i) {
    fmt::print("{} {} {}\n", routers[i].Identity, sim.value->Router(i).Address(),
               kindOf(routers[i]));
  }
  // Stdout is fully buffered when it goes to a pipe or file; without the flush, a reader waiting
  // for these lines might get them only at exit.
  std::fflush(stdout);
  fmt::print(stderr, "korbo-routersim: serving {} router(s); interrupt to stop\n", routers.size());

  if (args.flap_seconds > 0) {
    Flapper flapper(*sim.value, routers, args);
    const auto period = std::chrono::seconds(args.flap_seconds);
    // The first round comes after one full period, so the routers begin in their starting state.
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
      // Faults change on a steady cadence, however long a change took.
      const auto wait = std::max(std::chrono::steady_clock::duration::zero(),
                                 next - std::chrono::steady_clock::now());
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
      // What is left after the whole seconds is below one second, as timespec requires: a wait of
      // 6.25 s becomes 6 s and 250000000 ns.
      const timespec ts{static_cast<time_t>(secs.count()),
                        static_cast<long>((wait - secs) / std::chrono::nanoseconds(1))};
      // Returns the signal's number when one arrives, which ends the loop. EAGAIN means the time
      // ran out and a round is due; after EINTR the remaining wait is worked out again from next.
      if (sigtimedwait(&signals, nullptr, &ts) >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) break;
      flapper.Change();
      // Counts on from the planned time, not from now: with a 10 s period and a round that took 3
      // s, the next wait is 7 s. After an overrun the wait is clamped to zero.
      next += period;
    }
  } else {
    int sig = 0;
    sigwait(&signals, &sig);
  }
  // The Simulator is destroyed before the directory with its certificate files is removed.
  // Flapper, which refers to it, has already gone out of scope.
  sim.value.reset();
  if (!temp_dir.empty()) std::filesystem::remove_all(temp_dir);
  fmt::print(stderr, "korbo-routersim: stopped\n");
  return 0;
}
