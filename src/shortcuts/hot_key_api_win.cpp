/*
 * Carries out the hot key, timer and clock calls through Win32, using one shared object created on
 * first use.
 */
#include <windows.h>

#include "shortcuts/hot_key_api.hpp"

namespace vantro {
namespace {

class WinHotKeyApi final : public HotKeyApi {
 public:
  uint32_t register_hot_key(WindowHandle window, int32_t id, uint32_t modifiers,
                            uint32_t key) override {
    if (RegisterHotKey(static_cast<HWND>(window), id, modifiers, key)) return 0;
    DWORD error = GetLastError();
    // Callers read 0 as success, so a failure that left no error code is reported as a combination
    // already taken.
    return error != 0 ? error : ERROR_HOTKEY_ALREADY_REGISTERED;
  }
  void unregister_hot_key(WindowHandle window, int32_t id) override {
    UnregisterHotKey(static_cast<HWND>(window), id);
  }
  bool key_down(uint16_t key) override {
    // Bit 15 means down at this moment; the low bit of GetAsyncKeyState is ignored.
    return (static_cast<uint16_t>(GetAsyncKeyState(key)) & 0x8000u) != 0;
  }
  bool set_timer(WindowHandle window, uintptr_t id, uint32_t period_ms) override {
    return SetTimer(static_cast<HWND>(window), id, period_ms, nullptr) != 0;
  }
  void kill_timer(WindowHandle window, uintptr_t id) override {
    KillTimer(static_cast<HWND>(window), id);
  }
  uint64_t system_time_filetime() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }
};

}  // namespace

HotKeyApi& system_hot_key_api() noexcept {
  static WinHotKeyApi api;
  return api;
}

}  // namespace vantro
