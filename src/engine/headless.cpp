#include "engine/headless.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "config/config.h"
#include "config/hostport.h"
#include "config/storage.h"
#include "engine/engine.h"
#include "engine/stop_signals.h"
#include "platform/rlimit.h"
#include "version/version.h"

namespace korbo::engine {

base::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      cl.headless = true;
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    std::string_view name;
    for (auto [option, into] :
         {std::pair{std::string_view("--metrics-listen"), &cl.metricsListen},
          std::pair{std::string_view("--web.config.file"), &cl.metricsWebConfig}}) {
      if (arg == option || (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
                            arg[option.size()] == '=')) {
        slot = into;
        name = option;
      }
    }
    if (slot == nullptr) {
      cl.others.emplace_back(arg);
      continue;
    }
    if (arg.size() > name.size()) {
      *slot = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *slot = std::string(argv[++i]);
    } else {
      return base::Errorf("{} needs a value", name);
    }
  }
  if (cl.metricsListen) {
    if (auto err = config::CheckListenAddress(*cl.metricsListen)) {
      return base::Wrapf(err, "--metrics-listen: {}", err);
    }
  }
  return cl;
}

int RunHeadless(const CommandLine& cl) {
  if (!cl.others.empty()) {
    base::Logf("korbo: unknown option {} (see korbo --help)", cl.others.front());
    return 2;
  }
  // First, while this is the only thread: every thread started from here on
  // leaves the signals to the wait below.
  StopSignals signals;
  // Thousands of routers mean thousands of connections at once.
  (void)platform::RaiseOpenFileLimit();

  auto cfg = config::Load();
  if (cfg.err) {
    base::Logf("{}: the configuration could not be loaded: {}", version::kDisplayName, cfg.err);
    return 1;
  }
  base::Logf("{} {}: configuration directory {}", version::kDisplayName, version::Version(),
             cfg.value.Dir);
  for (const auto& name : config::RemoveAbandonedTemporaryFiles(cfg.value.Dir)) {
    base::Logf("{}: removed {}, left by a save that did not finish", version::kDisplayName, name);
  }

  Hooks hooks{
      .ReloadFailed =
          [](const base::Error& err) {
            base::Logf("{}: the configuration could not be reloaded: {}", version::kDisplayName,
                       err);
          },
      // An alert about several routers names them all in its title.
      .Alert =
          [](const std::string& title, const std::string& text) {
            if (text.empty()) {
              base::Logf("alert: {}", title);
            } else {
              base::Logf("alert: {}: {}", title, text);
            }
          },
  };
  auto engine = Engine::New(&cfg.value, {.metricsListen = cl.metricsListen,
                                         .metricsWebConfig = cl.metricsWebConfig,
                                         .hooks = std::move(hooks)});
  if (engine.err) {
    base::Logf("{}: {}", version::kDisplayName, engine.err);
    return 1;
  }
  // A database that cannot be located is logged; rounds and alerts go on.
  (void)engine.value->StartHistory();
  // An address given on the command line is what the program was started
  // for; one from settings.json may be mended while it runs.
  if (auto err = engine.value->Start(); err && cl.metricsListen) return 1;

  const std::string signal = signals.Wait();
  base::Logf("{}: {} received, stopping", version::kDisplayName, signal);
  engine.value.reset();
  return 0;
}

}  // namespace korbo::engine
