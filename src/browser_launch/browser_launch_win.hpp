#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "browser_launch/browser_launch.hpp"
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

// A process attribute list holding only PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
// so that a child inherits exactly the handles named there. The handles
// must stay alive while the list is used.
class AttributeList {
 public:
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  // A list holding only the handle list; false on failure.
  bool init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    list_ = list;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the program with the arguments quoted into one command line. The
// child inherits only the standard handles (when they are inheritable), so
// sockets of our servers never stay open in the browser. UI thread.
[[nodiscard]] OsResult<StartedProcess> start_browser_process(const BrowserCommand& command);

}  // namespace vantro
