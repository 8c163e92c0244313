#pragma once

#include <cstdint>

namespace vantro {

// One browser process: its id and its creation time (FILETIME ticks). Two
// records name the same process only when both fields are equal.
struct Browser {
  uint32_t pid = 0;
  uint64_t created = 0;
  bool operator==(const Browser&) const = default;
};

}  // namespace vantro
