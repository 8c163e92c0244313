/*
 * Asks Windows for the running program's path, doubling the buffer until the path fits.
 */
#include <windows.h>

#include "music_helper/tools_folder.hpp"

namespace vantro {

std::optional<std::filesystem::path> program_file_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length equal to the buffer size means the path was cut; a smaller one is complete.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantro
