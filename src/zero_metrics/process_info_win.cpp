#include <windows.h>
#include <psapi.h>

#include "base/owned_handle_win.hpp"
#include "zero_metrics/process_info.hpp"

namespace vantro {
namespace {

// The memory counters with the private working set; this MinGW's headers do
// not declare them yet. Same layout as the system's structure.
struct MemoryCountersEx2 {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
  SIZE_T PrivateUsage;
  SIZE_T PrivateWorkingSetSize;
  ULONG64 SharedCommitUsage;
};

uint64_t ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<ProcessInfo> process_info(uint32_t pid) {
  OwnedHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)};
  if (process.get() == nullptr) return std::nullopt;
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return std::nullopt;
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) return std::nullopt;

  ProcessInfo info;
  MemoryCountersEx2 counters{};
  static_assert(sizeof counters == 96);
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    info.ram = counters.WorkingSetSize;
    // Some systems take the larger structure but leave the private working
    // set 0 (Wine, Windows before the field existed): a running process
    // always has private pages, so 0 means the figure is missing.
    if (counters.PrivateWorkingSetSize != 0) info.ram_private = counters.PrivateWorkingSetSize;
  } else {
    // Systems before the private working set know only the older counters.
    PROCESS_MEMORY_COUNTERS basic{};
    static_assert(sizeof basic == 72);
    basic.cb = sizeof basic;
    if (K32GetProcessMemoryInfo(process.get(), &basic, sizeof basic)) info.ram = basic.WorkingSetSize;
  }
  info.created = ticks(creation);
  info.cpu_time = ticks(kernel) + ticks(user);
  return info;
}

uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace vantro
