#pragma once

// The plain-language cause of a failed check, for the details of an offline
// router. Read from the kinds an error carries (sentinels and payloads along
// its chain), never from its text, which is worded for logs and may change.

#include <string_view>

#include "base/error.h"

namespace korbo::rows {

/// Why a check failed, as far as the error's kind tells.
enum class Cause {
  kNone,                  // no error
  kLogin,                 // the router refused the user name or password
  kRefused,               // nothing accepts connections on the port
  kTimeout,               // no answer before the deadline
  kNameNotFound,          // the router's host name does not exist
  kUntrustedCertificate,  // the certificate does not lead to a trusted root
  kWrongHostName,         // a trusted certificate for another host name or IP
  kTlsToPlainPort,        // TLS on a port that does not answer TLS
  kPlainToTlsPort,        // the plain API on a port that expects TLS
  kProxyLogin,            // the SOCKS5 proxy took no login of ours
  kProxyUnreachable,      // no connection to the SOCKS5 proxy itself
  kNameServer,            // the name server did not answer for the router's name
  kNetworkDown,           // this computer has no network to the router
  kOther,                 // an error of no kind listed here
};

/// The kind of `err` (kNone for no error, kOther when no kind is known).
/// Failures of a proxy on the way say nothing of the router: they are
/// kProxyLogin or kProxyUnreachable, or kOther for any other. Pure; safe from
/// any thread.
Cause CauseOf(const base::Error& err);

/// Whether `cause` lies above the router (the proxy, the name server, this
/// computer's network): such a failure says nothing of the router itself.
bool AboveTheRouter(Cause cause);

/// One plain-language line for the user, ending with a full stop; empty for
/// kNone and kOther.
std::string_view Explain(Cause cause);

/// The same in a few words, for a table cell ("Wrong password"), without a
/// full stop; "Other error" for kOther, empty for kNone.
std::string_view Reason(Cause cause);

}  // namespace korbo::rows
