#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "zero_metrics/process_info.hpp"

namespace vantro {

// Linux side, for native tests: the start time from /proc stands in for the
// creation time (clock ticks since boot, not a FILETIME), which is all the
// callers compare.
std::optional<ProcessInfo> process_info(uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  // The command name in parentheses may hold blanks; fields follow its ")".
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  std::string field;
  uint64_t utime = 0, stime = 0, start = 0;
  // Fields 4 to 22 of stat; utime is 14, stime 15, starttime 22.
  for (int index = 4; index <= 22 && fields >> field; ++index) {
    uint64_t* target = index == 14 ? &utime : index == 15 ? &stime : index == 22 ? &start : nullptr;
    if (target != nullptr) std::from_chars(field.data(), field.data() + field.size(), *target);
  }
  if (!fields) return std::nullopt;
  ProcessInfo info;
  info.created = start;
  info.cpu_time = utime + stime;
  return info;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

}  // namespace vantro
