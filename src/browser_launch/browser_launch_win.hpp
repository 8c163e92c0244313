#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "browser_launch/browser_launch.hpp"
#include "base/handle_list_win.hpp"
#include "base/os_error.hpp"

namespace vantro {

// The process and thread handles of a started browser; closed when dropped.
// The browser is never waited for or ended.
class StartedProcess {
 public:
  StartedProcess(HANDLE process, HANDLE thread) noexcept : process_(process), thread_(thread) {}
  StartedProcess(StartedProcess&& other) noexcept
      : process_(std::exchange(other.process_, nullptr)), thread_(std::exchange(other.thread_, nullptr)) {}
  StartedProcess& operator=(StartedProcess&&) = delete;
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  ~StartedProcess() {
    if (thread_ != nullptr) CloseHandle(thread_);
    if (process_ != nullptr) CloseHandle(process_);
  }

  HANDLE process() const noexcept { return process_; }
  uint32_t pid() const noexcept { return GetProcessId(process_); }

 private:
  HANDLE process_;
  HANDLE thread_;
};

// Starts the program with the arguments quoted into one command line. The
// child inherits only the standard handles (when they are inheritable), so
// sockets of our servers never stay open in the browser. UI thread.
[[nodiscard]] OsResult<StartedProcess> start_browser_process(const BrowserCommand& command);

}  // namespace vantro
