#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korbo::routersim {

/// How a simulated router's API service is reached.
enum class Transport {
  kPlain,    // plain TCP, like the "api" service (8728)
  kTLS,      // TLS with the simulator's certificate, like "api-ssl" with one
  kAnonTLS,  // anonymous Diffie-Hellman TLS 1.2, like "api-ssl" without one
};

/// Which login method the router speaks.
enum class LoginMode {
  kPassword,   // RouterOS 6.43+: "/login =name= =password="
  kChallenge,  // before 6.43: "!done =ret=<challenge>", then "=response="
};

/// A "!trap" answer: an empty Category leaves the category word out.
struct Trap {
  std::string Category;
  std::string Message;
};

/// Reply sentences sent verbatim for a command (every word as given, also
/// the first; an empty sentence goes out as the lone byte 0x00), followed by
/// the bytes of Raw unframed. CloseAfter closes the connection right after.
struct Script {
  std::vector<std::vector<std::string>> Replies;
  std::string Raw;
  bool CloseAfter = false;
};

/// Faults a router shows on demand. A "command" here is the first word of a
/// request sentence, compared exactly ("/system/identity/print", "/login").
/// Command-keyed faults apply before any login check, so "/login" can be
/// given one too. When several name the same command the first in the
/// order Scripts, FatalOn, HangOn, DropOn, DropBetweenWordsOn, GarbageOn,
/// HugeLengthOn, EndlessWordOn, EndlessSentenceOn, EndlessSentencesOn, Traps
/// wins.
struct Faults {
  /// The port is closed: connects are refused (the socket stays bound, so
  /// the port is kept for the router).
  bool Refuse = false;
  /// Connections are accepted and reset at once (RST, no bytes).
  bool ResetOnAccept = false;
  /// Nothing is ever answered: connections accepted while it is set send
  /// nothing at all (no TLS handshake either); open ones fall silent at their
  /// next request. What arrives is read and thrown away.
  bool Hang = false;
  /// TLS routers answer the client's hello with a fatal handshake_failure
  /// alert, as api-ssl does to a client that offers no suite it takes, and
  /// then wait for the client to close.
  bool FailHandshake = false;
  /// Waited before every answer, whole answers being sent at once after it.
  std::chrono::milliseconds ReplyDelay{0};
  /// The connection sends nothing more once this command arrives.
  std::string HangOn;
  /// Half of this command's encoded answer is sent, then the connection is
  /// closed.
  std::string DropOn;
  /// The first word of this command's answer is sent whole, then the
  /// connection is closed: the cut falls between two words of a sentence.
  std::string DropBetweenWordsOn;
  /// This command is answered with bytes that are not a sentence, then the
  /// connection is closed.
  std::string GarbageOn;
  /// This command is answered with a length prefix announcing 256 MiB
  /// (0xF0 0x10 0x00 0x00 0x00) and nothing more; the connection stays open.
  std::string HugeLengthOn;
  /// The three floods: this command's answer never ends, and is written as
  /// fast as the connection takes it until the client closes. A length
  /// prefix announcing the most four bytes hold (0xEF 0xFF 0xFF 0xFF), then
  /// the byte 'x' without end.
  std::string EndlessWordOn;
  /// One sentence of one-byte words ("x") without end: never the empty word.
  std::string EndlessSentenceOn;
  /// "!re =name=flood" sentences without end: never "!done".
  std::string EndlessSentencesOn;
  /// This command is answered with "!fatal" and the bare word FatalMessage,
  /// then the connection is closed.
  std::string FatalOn;
  std::string FatalMessage = "simulated failure";
  /// Commands answered with one "!trap" and then "!done".
  std::map<std::string, Trap> Traps;
  /// "!empty" goes before the "!done" of every answered command after login
  /// (RouterOS 7.18+).
  bool EmptyBeforeDone = false;
  /// Commands answered by a script instead of the router.
  std::map<std::string, Script> Scripts;
};

/// One /system/health reading as RouterOS 7 lists it: a row of name, value
/// and type ("C", "V", "RPM", "W", "A", or empty for a state such as a power
/// supply's "ok"/"fail"). A RouterOS 6 router sends the same readings as one
/// record of name=value fields, without types.
struct HealthReading {
  std::string Name;
  std::string Value;
  std::string Type;
};

/// The description of one simulated router: what it reports and how it is
/// reached. Memory figures in bytes, as the API reports them.
struct RouterDef {
  std::string Identity = "MikroTik";
  std::string BoardName;     // "hEX", "CHR", ...
  std::string Model;         // routerboard model; unused without routerboard
  std::string Version = "7.16.2 (stable)";
  std::string BuildTime = "2024-11-26 12:09:40";
  std::string Architecture;  // "arm", "arm64", "mmips", "x86_64" ...
  std::string CPU;
  int CPUCount = 1;
  int CPUFrequency = 0;      // MHz; 0 leaves "cpu-frequency" out
  uint64_t TotalMemory = 0;
  uint64_t FreeMemory = 0;
  uint64_t TotalHDD = 0;
  uint64_t FreeHDD = 0;
  bool HasRouterboard = true;  // false: the menu is missing, as on CHR
  std::string Serial;
  std::string FirmwareType;
  std::string FactoryFirmware;
  std::string CurrentFirmware;
  std::string UpgradeFirmware;
  /// Uptime when the simulator starts; it then advances with real time.
  std::chrono::seconds UptimeAtStart{0};
  /// "cpu-load" of /system/resource; below zero it wanders from 1 to 9 with
  /// the uptime.
  int CPULoad = -1;
  /// "bad-blocks" of /system/resource as sent; empty leaves it out (CHR).
  std::string BadBlocks;

  /// /system/health: v7 rows, or one v6 record when Version starts with
  /// "6."; empty gives an empty answer, as CHR does ("!empty" on 7.18+).
  /// Without HasHealth the menu is missing and the command gets the two
  /// traps of an unknown path.
  std::vector<HealthReading> Health;
  bool HasHealth = true;

  /// /system/package/update/print: "installed-version" is Version's number,
  /// LatestVersion what the router last learned (empty leaves
  /// "latest-version" out, as before its first check for updates).
  std::string UpdateChannel = "stable";
  std::string LatestVersion;

  std::string Username = "admin";
  std::string Password;
  LoginMode Login = LoginMode::kPassword;
  routersim::Transport Transport = routersim::Transport::kPlain;
  /// Faults from the start; SimRouter::SetFaults changes them later.
  routersim::Faults Faults;
};

/// A realistic router for index `i` (0-based): boards rotate through hEX,
/// hAP ax lite, CCR2004, CHR (no routerboard), hEX PoE lite, hAP ac^2, RB5009,
/// with RouterOS 7 versions, firmware, serial numbers, uptimes and health
/// readings (the CCR2004 with two power supplies and fans, CHR without any)
/// derived from `i`; latest-version is the installed one. Identity "sim-0001" for i = 0 and so on.
/// Plain transport, password login, no faults; the caller sets credentials.
RouterDef SampleRouter(int i);

/// A router of a named board, as SampleRouter makes them for index `i`,
/// for boards outside its rotation too: "hAP ax3" (RouterOS 7, jack voltage,
/// CPU and switch temperatures, a fan), "wAP ac outdoor" (temperatures below
/// zero), "RB5009", "CCR2004" (two power supplies, fans), "CHR" (no sensors,
/// no routerboard), "hEX PoE lite v6" (RouterOS 6.49.18 long-term, health as
/// one record) and "update due" (an RB5009 whose latest-version 7.19.1 is
/// newer than its installed 7.16.2). An unknown name gives SampleRouter(i).
RouterDef BoardRouter(std::string_view board, int i);

/// Sets the value of the health reading `name`, adding it (with `type`) when
/// the router has none of that name.
void SetReading(RouterDef& def, std::string_view name, std::string value,
                std::string_view type = {});

/// Uptime as RouterOS writes it: weeks, days, hours, minutes, seconds, each
/// with its unit letter and zero parts left out ("29s", "2d20h12m20s",
/// "1w4d1h16m55s"); "0s" for zero or less.
std::string FormatUptime(std::chrono::seconds uptime);

/// The text name of a transport: "plain", "tls", "anon-tls".
const char* TransportName(Transport t);

}  // namespace korbo::routersim
