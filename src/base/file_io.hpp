#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace vantro {

// Creates or truncates the file and writes all bytes.
[[nodiscard]] OsResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to`, replacing an existing file.
[[nodiscard]] OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads at most `max_bytes` bytes of the file (a reader that must refuse
// files over a limit asks for the limit plus one byte and checks the size).
[[nodiscard]] OsResult<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);

// Reads a whole file piece by piece, handing each piece (at most 64 KiB) to
// `piece`, for files too large to hold at once.
[[nodiscard]] OsResult<void> read_file_pieces(const std::filesystem::path& path,
                                              const std::function<void(std::string_view)>& piece);

// Deletes a file, never a folder; the error says why not (not-found when
// there is nothing of that name).
[[nodiscard]] OsResult<void> remove_file(const std::filesystem::path& path);

// Renames `from` to `to` unless something of that name exists already
// (then an already-exists error, nothing renamed).
[[nodiscard]] OsResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file; a failure is ignored.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// Creates the folder and its missing parents.
[[nodiscard]] OsResult<void> create_folders(const std::filesystem::path& path);

// The last-write time of the file (links followed) and the system time, both
// as ticks of 100 ns since 1601-01-01 UTC (a FILETIME as one number).
[[nodiscard]] OsResult<int64_t> last_write_ticks(const std::filesystem::path& path);
int64_t system_time_ticks();

// Writes bytes to `temp` (a file beside the target, named by the caller),
// then renames it over `target`. When the write or the rename fails the
// temporary file is deleted and the error returned. Writes of one target
// from threads of this process run one after the other, so the last to
// come keeps its bytes.
[[nodiscard]] OsResult<void> atomic_write_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temp,
                                               std::string_view bytes);

// How old a temporary file of a killed write must be before its store
// removes it: one hour, in ticks of 100 ns.
inline constexpr int64_t LEFTOVER_AGE_TICKS = 36'000'000'000;

// The part of `name` before ".{uuid}{suffix}", the name a store gives a
// file on its way in (a version 4 UUID as new_uuid_v4 writes it); none for
// any other name.
std::optional<std::string_view> temp_name_stem(std::string_view name, std::string_view suffix) noexcept;

// Deletes the files right in `folder` whose name (as UTF-8) `is_leftover`
// takes and whose last write lies more than LEFTOVER_AGE_TICKS back. Folders,
// links and every other name stay; failures are ignored.
void remove_old_leftovers(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& is_leftover) noexcept;

}  // namespace vantro
