#include "base/file_io.hpp"

#include <array>
#include <mutex>

#include "base/environment.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

// Locks shared by targets whose paths hash alike: a few, never freed.
std::mutex& target_lock(const std::filesystem::path& target) {
  static std::array<std::mutex, 16> locks;
  return locks[std::hash<std::filesystem::path::string_type>{}(target.native()) % locks.size()];
}

}  // namespace

OsResult<void> atomic_write_file(const std::filesystem::path& target,
                                 const std::filesystem::path& temp, std::string_view bytes) {
  // Two renames onto one file at once can be refused by Windows for a
  // moment; one after the other, each of them lands.
  std::lock_guard lock(target_lock(target));
  if (auto written = write_whole_file(temp, bytes); !written) {
    remove_file_quietly(temp);
    return std::move(written).error();
  }
  if (auto renamed = replace_file(temp, target); !renamed) {
    remove_file_quietly(temp);
    return std::move(renamed).error();
  }
  return Ok{};
}

std::optional<std::string_view> temp_name_stem(std::string_view name, std::string_view suffix) noexcept {
  constexpr size_t UUID_SIZE = 36;
  if (!name.ends_with(suffix) || name.size() < suffix.size() + UUID_SIZE + 1) return std::nullopt;
  name.remove_suffix(suffix.size());
  if (!is_uuid_v4_text(name.substr(name.size() - UUID_SIZE))) return std::nullopt;
  name.remove_suffix(UUID_SIZE);
  if (name.back() != '.') return std::nullopt;
  name.remove_suffix(1);
  return name;
}

void remove_old_leftovers(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& is_leftover) noexcept {
  try {
    std::error_code ec;
    const int64_t now = system_time_ticks();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_error;
      if (!it->is_regular_file(kind_error) || it->is_symlink(kind_error)) continue;
      if (!is_leftover(path_to_utf8(it->path().filename()))) continue;
      auto written = last_write_ticks(it->path());
      if (!written || now - *written <= LEFTOVER_AGE_TICKS) continue;
      (void)remove_file(it->path());
    }
  } catch (...) {
    // Out of memory while listing: the leftovers wait for the next write.
  }
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace vantro
