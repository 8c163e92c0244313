#include <windows.h>

#include "base/file_io.hpp"

namespace vantro {
namespace {

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

OsResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file.handle, bytes.data(), chunk, &written, nullptr)) return OsError::last();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.handle)) return OsError::last();
  return Ok{};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return OsError::last();
  return Ok{};
}

OsResult<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return OsError::last();
  std::string data;
  char buffer[16384];
  while (data.size() < max_bytes) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - data.size()));
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, want, &got, nullptr)) return OsError::last();
    if (got == 0) break;
    data.append(buffer, got);
  }
  return data;
}

}  // namespace vantro

namespace vantro {
namespace {

int64_t ticks_of(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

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
