/*
 * Finds the running program's file through the link /proc/self/exe; an error gives none.
 */
#include "music_helper/tools_folder.hpp"

namespace vantro {

std::optional<std::filesystem::path> program_file_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace vantro
