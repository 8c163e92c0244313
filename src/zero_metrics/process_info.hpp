#pragma once

#include <cstdint>
#include <optional>

namespace vantro {

// One measurement of one running process.
struct ProcessInfo {
  std::optional<uint64_t> ram;          // working set, bytes
  std::optional<uint64_t> ram_private;  // private working set, bytes; none with older counters
  uint64_t created = 0;                 // creation time, FILETIME ticks (100 ns since 1601)
  uint64_t cpu_time = 0;                // kernel plus user time, 100 ns ticks
};

// The process's figures, or none when it cannot be opened for a limited
// query, has ended, or its times cannot be read. Keeps no state; any thread.
std::optional<ProcessInfo> process_info(uint32_t pid);

// The id of this process.
uint32_t current_process_id();

}  // namespace vantro
