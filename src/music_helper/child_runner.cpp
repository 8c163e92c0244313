/*
 * Sends each child run to the installed runner, or to run_in_job when none is set, and holds the
 * text decoding and the cancel error that runners share.
 */
#include "music_helper/child_runner.hpp"

#include <atomic>

#include "base/utf.hpp"

namespace vantro {
namespace {

std::atomic<ChildRunner> installed_runner{nullptr};

}  // namespace

void set_child_runner(ChildRunner runner) { installed_runner.store(runner); }

OsResult<ChildOutput> run_child(const ChildCommand& command) {
  // One load serves both the test and the call, so a concurrent set_child_runner cannot slip a
  // null in between.
  ChildRunner runner = installed_runner.load();
  return runner != nullptr ? runner(command) : run_in_job(command);
}

std::string decode_child_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return utf32_to_utf8(utf8_to_utf32(bytes));
}

OsError interrupted_error() { return OsError::make(ErrorKind::interrupted, "operation interrupted"); }

}  // namespace vantro
