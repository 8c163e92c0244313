#pragma once

#include <string_view>

namespace vantro {

// Ends the program for a violated invariant (no random bytes, a thread that
// cannot start): writes the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vantro
