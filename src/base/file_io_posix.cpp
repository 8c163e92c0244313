/*
 * Implements the file operations with POSIX calls, turning errno into an OsError as soon as a call
 * fails. Descriptors live in an Fd, which closes them on each way out, while reads and writes loop
 * because the kernel may transfer less than asked or be interrupted by a signal. Both time
 * functions go through ticks_of, so their results can be compared directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file_io.hpp"

namespace vantro {
namespace {

// Owns one descriptor; a copy would close it twice. A negative value from a failed open is left
// alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

OsResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // Mode 0600 gives a newly created file to its owner only; an existing file keeps its mode.
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (file.fd < 0) return OsError::last();
  while (!bytes.empty()) {
    ssize_t written = ::write(file.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return OsError::last();
    }
    // A short write is no error: the loop goes on with the bytes that remain.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // Forces the data to disk before success is reported, so atomic_write_file renames only a file
  // whose contents were flushed.
  if (::fsync(file.fd) != 0) return OsError::last();
  return Ok{};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return OsError::last();
  return Ok{};
}

OsResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return OsError::last();
  return Ok{};
}

OsResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return OsError::last();
  return Ok{};
}

OsResult<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return OsError::last();
  std::string data;
  char buffer[16384];
  while (data.size() < max_bytes) {
    size_t want = std::min(sizeof buffer, max_bytes - data.size());
    ssize_t got = ::read(file.fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError::last();
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

OsResult<void> read_file_pieces(const std::filesystem::path& path,
                                const std::function<void(std::string_view)>& piece) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return OsError::last();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError::last();
    }
    if (got == 0) return Ok{};
    // The view points into the buffer that the next read overwrites, so `piece` must copy what it
    // wants to keep.
    piece(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
}

OsResult<void> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return OsError::from_code(error.value());
  return Ok{};
}

}  // namespace vantro

#include <sys/stat.h>
#include <time.h>

namespace vantro {
namespace {

// The 11644473600 seconds from 1601-01-01 to 1970-01-01, in ticks of 100 ns.
constexpr int64_t UNIX_EPOCH_TICKS = 116444736000000000;

// One second and 250 ns after 1970 gives the constant plus 10000000 plus 2; the remainder below
// 100 ns is dropped.
int64_t ticks_of(const timespec& t) { return UNIX_EPOCH_TICKS + t.tv_sec * 10000000LL + t.tv_nsec / 100; }

}  // namespace

OsResult<int64_t> last_write_ticks(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return OsError::last();
  return ticks_of(info.st_mtim);
}

int64_t system_time_ticks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ticks_of(now);
}

}  // namespace vantro
