/*
 * Prints with an explicit length, since a string_view need not end in a zero, then aborts.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantro {

void fatal(std::string_view message) {
  std::fprintf(stderr, "vantro-chat: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vantro
