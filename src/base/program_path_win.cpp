#include <windows.h>

#include <vector>

#include "base/program_path.hpp"

namespace vantro {

OsResult<std::filesystem::path> program_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return OsError::last();
    // A full buffer means the path was cut; try again with more room.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return OsError::from_code(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantro
