#pragma once

#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "base/sha256.hpp"

namespace vantro {

// Protects (`protect` true) or unprotects bytes for the current Windows
// user, with the SHA-256 digest of `label` as the optional entropy. The
// same label must be used both ways. No window or prompt is ever shown.
// Result: a new buffer, or an error (the system error of the call, an
// invalid-data error when the system returned no buffer, an error of kind
// other for data of 2^32 bytes or more); never partial data.
// Any thread; keeps no state.
[[nodiscard]] OsResult<std::string> dpapi_crypt(std::string_view data, std::string_view label,
                                                bool protect);

// The platform half of dpapi_crypt, given the data (under 2^32 bytes) and
// the entropy. Windows: the system's data protection. Linux builds, which
// have no such service, get a keyed stand-in with the same contract
// (wrong entropy or damaged data fail), so the stores test natively.
[[nodiscard]] OsResult<std::string> dpapi_transform(std::string_view data,
                                                    const Sha256Digest& entropy, bool protect);

}  // namespace vantro
