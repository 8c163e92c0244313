#pragma once

#include <cstdint>

namespace vantro {

// A window handle as the platform-free code carries it (an HWND on Windows).
using WindowHandle = void*;

// The few Win32 calls behind the global hot keys, so that their logic runs
// and is tested off Windows. The Windows implementation calls the system;
// tests substitute their own. UI thread only.
class HotKeyApi {
 public:
  virtual ~HotKeyApi() = default;
  // RegisterHotKey; 0 on success, else the system error code (1409 when
  // another program holds the combination).
  virtual uint32_t register_hot_key(WindowHandle window, int32_t id, uint32_t modifiers,
                                    uint32_t key) = 0;
  // UnregisterHotKey; the result is of no use to any caller.
  virtual void unregister_hot_key(WindowHandle window, int32_t id) = 0;
  // The most significant bit of GetAsyncKeyState: the key is down now.
  virtual bool key_down(uint16_t key) = 0;
  // SetTimer without a callback; false when it fails.
  virtual bool set_timer(WindowHandle window, uintptr_t id, uint32_t period_ms) = 0;
  // KillTimer; the result is ignored.
  virtual void kill_timer(WindowHandle window, uintptr_t id) = 0;
  // GetSystemTimePreciseAsFileTime as its 64-bit value (100-ns ticks since
  // 1601-01-01 UTC).
  virtual uint64_t system_time_filetime() = 0;
};

// The system's implementation (Windows: the Win32 calls; Linux: no hot keys
// and no timers, nothing held, the real clock).
HotKeyApi& system_hot_key_api() noexcept;

}  // namespace vantro
