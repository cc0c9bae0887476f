#pragma once

// Pure helpers of the client and the login, apart so that tests reach them.

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "routerosapi/sentence.h"

namespace korbo::routerosapi {

/// The words of a request: the command, then each attribute, with "=" put in
/// front of those that begin with neither "=" nor "?".
std::vector<std::string> buildCommand(std::string_view command,
                                      const std::vector<std::string>& attributes);

/// The first non-empty "ret" of a "!done" reply, and whether there was one.
std::pair<std::string, bool> challengeOf(const std::vector<Sentence>& replies);

/// "00" and the lower-case hex MD5 of 0x00, the password and the challenge
/// bytes (34 characters). Fails, without naming either input, when the
/// challenge is not valid hexadecimal.
base::Result<std::string> legacyResponse(const std::string& password, const std::string& challenge);

}  // namespace korbo::routerosapi
