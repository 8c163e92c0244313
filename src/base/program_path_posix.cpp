/*
 * Finds the running executable by reading the /proc/self/exe link that Linux keeps for a process.
 */
#include <system_error>

#include "base/program_path.hpp"

namespace vantro {

OsResult<std::filesystem::path> program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return OsError::from_code(ec.value());
  return path;
}

}  // namespace vantro
