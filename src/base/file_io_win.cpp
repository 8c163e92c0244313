#include <windows.h>

#include <vector>

#include "base/file_io.hpp"

namespace vantro {
namespace {

// Owns one handle; a copy would close it twice. CreateFileW signals failure with
// INVALID_HANDLE_VALUE rather than null, so that is the value to skip.
struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether the path names an existing folder (links followed).
bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CreateDirectoryW, where a folder that is already there counts as made.
OsResult<void> create_one_folder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return Ok{};
  const DWORD error = GetLastError();
  // The same error is reported when a plain file has this name, which must stay a failure.
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return Ok{};
  return OsError::from_code(static_cast<int>(error));
}

}  // namespace

OsResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Share mode 0 keeps others from opening the file while it is being written.
  FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger data goes out in chunks of at most 256 MiB.
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr)) return OsError::last();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.handle)) return OsError::last();
  return Ok{};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Another process that has the target open without delete sharing (a
  // virus scanner, the search indexer) makes Windows refuse the replace for
  // a moment: try again a few times before giving up.
  constexpr int TRIES = 8;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Ok{};
    const DWORD error = GetLastError();
    if (attempt == TRIES || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
      return OsError::from_code(static_cast<int>(error));
    Sleep(static_cast<DWORD>(5 * attempt));
  }
}

OsResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the call itself fails when the target exists, so no separate
  // check is needed that another process could race.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return OsError::last();
  return Ok{};
}

OsResult<void> remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return OsError::last();
  return Ok{};
}

OsResult<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  // Sharing read, write and delete lets others keep using, renaming or deleting the file while it
  // is read.
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  std::string data;
  char buffer[16384];
  while (data.size() < max_bytes) {
    // The minimum is at most 16384, so the narrowing to DWORD loses nothing.
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - data.size()));
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, want, &got, nullptr)) return OsError::last();
    if (got == 0) break;
    data.append(buffer, got);
  }
  return data;
}

OsResult<void> read_file_pieces(const std::filesystem::path& path,
                                const std::function<void(std::string_view)>& piece) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return OsError::last();
    if (got == 0) return Ok{};
    // The next ReadFile overwrites this buffer, so the view is valid only during the call.
    piece(std::string_view(buffer.data(), got));
  }
}

// std::filesystem::create_directories of this runtime fails on device
// paths ("\\?\C:\a\b" when "C:\a" is missing), so the folders are made
// one level at a time, from the deepest existing one down. The walk up
// only cuts the text at separators: it never has to understand a UNC or
// device root, since the volume's root always exists.
OsResult<void> create_folders(const std::filesystem::path& path) {
  std::wstring current = path.native();
  while (current.size() > 1 && is_separator(current.back())) current.pop_back();
  // Filled from the deepest folder upwards. For "C:\a\b\c" with only "C:\" present, it receives
  // "C:\a\b\c" and then "C:\a\b", and creating "C:\a" ends the walk.
  std::vector<std::wstring> missing;
  for (;;) {
    auto made = create_one_folder(current);
    if (made) break;
    const int code = made.error().code.value_or(0);
    // Only a missing parent is worth climbing for; an error such as access denied is returned as
    // it is.
    if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) return made;
    size_t cut = current.find_last_of(L"\\/");
    while (cut != std::wstring::npos && cut > 0 && is_separator(current[cut - 1])) --cut;
    // No shorter parent is left to try, so the last error stands.
    if (cut == std::wstring::npos || cut == 0) return made;
    missing.push_back(std::move(current));
    current = missing.back().substr(0, cut);
  }
  // Taking from the back makes the shallowest folder first, so each one's parent exists by the
  // time it is created.
  while (!missing.empty()) {
    if (auto made = create_one_folder(missing.back()); !made) return made;
    missing.pop_back();
  }
  return Ok{};
}

}  // namespace vantro

namespace vantro {
namespace {

int64_t ticks_of(const FILETIME& time) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so this works for folders as
// well as files.
OsResult<int64_t> last_write_ticks(const std::filesystem::path& path) {
  // Opening the path (not reading its directory entry) follows links.
  FileHandle file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  FILETIME written{};
  if (!GetFileTime(file.handle, nullptr, nullptr, &written)) return OsError::last();
  return ticks_of(written);
}

int64_t system_time_ticks() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return ticks_of(now);
}

}  // namespace vantro
