#pragma once

// Runs one outside program (curl.exe or yt-dlp) for the calling thread:
// no window, no input, its output captured, inside a kill-on-close job so
// that it and everything it starts end together, under a time limit, and
// ended early when the thread's music job is cancelled.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os_error.hpp"

namespace vantro {

struct ChildOutput {
  std::string standard_output;  // all of it, invalid UTF-8 as U+FFFD
  bool success = false;         // ended by itself with exit code 0
  std::string standard_error;   // its first 65536 bytes, decoded the same way
};

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::wstring> arguments;  // each quoted as one argument
};

inline constexpr std::chrono::milliseconds CHILD_TIME_LIMIT{170000};
inline constexpr size_t CHILD_STDERR_KEPT = 65536;

// One run, blocking the calling thread. Errors: the creation's own error;
// "the Windows job could not be set up" (other); "operation interrupted"
// (interrupted) when the thread's job was cancelled before or during the
// run. A run stopped by the time limit returns success = false with the
// output written so far.
[[nodiscard]] OsResult<ChildOutput> run_in_job(const ChildCommand& command,
                                               std::chrono::milliseconds limit = CHILD_TIME_LIMIT);

// What the music helper runs its children with: run_in_job, unless a test
// has put a runner of its own in its place (nullptr restores run_in_job).
using ChildRunner = OsResult<ChildOutput> (*)(const ChildCommand& command);
void set_child_runner(ChildRunner runner);
[[nodiscard]] OsResult<ChildOutput> run_child(const ChildCommand& command);

// Bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_child_bytes(std::string_view bytes);

OsError interrupted_error();

}  // namespace vantro
