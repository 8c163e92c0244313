#pragma once

// Win32 only. The owner of a kernel handle that this code opened.

#include <windows.h>

namespace vantro {

// Closed when dropped. INVALID_HANDLE_VALUE (what CreateFileW and
// CreateToolhelp32Snapshot return on failure) is held as no handle, so
// get() is null for every failed open.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE* out() noexcept { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace vantro
