/*
 * Replaces a file by filling a temporary one and renaming it into place, so a failed write leaves
 * the target's old contents untouched.
 */
#include "base/file_io.hpp"

namespace vantro {

OsResult<void> atomic_write_file(const std::filesystem::path& target,
                                 const std::filesystem::path& temp, std::string_view bytes) {
  if (auto written = write_whole_file(temp, bytes); !written) {
    // A write that failed midway can leave a partial file behind.
    remove_file_quietly(temp);
    return std::move(written).error();
  }
  if (auto renamed = replace_file(temp, target); !renamed) {
    remove_file_quietly(temp);
    return std::move(renamed).error();
  }
  return Ok{};
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace vantro
