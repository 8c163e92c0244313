#pragma once

// The Win32 calls behind remote control (synthesized input, the cursor, the
// keyboard state, the foreground window and the monitors), so that the
// injection, the monitor choice and the take-back watch run and are tested
// off Windows. Unlike the hot-key calls these are used from several threads:
// implementations must be safe to call concurrently.

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantro {

// Handles as the platform-free code carries them (HWND, HMONITOR).
using DesktopWindow = void*;
using DesktopMonitor = void*;

struct DesktopPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

// Right and bottom are exclusive.
struct DesktopRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const DesktopRect&) const = default;
  bool contains(DesktopPoint p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
};

// One synthesized event: an INPUT_MOUSE or an INPUT_KEYBOARD record with time
// 0, no extra info and (keys) scan code 0.
struct InputEvent {
  enum class Type : uint8_t { mouse, keyboard };
  Type type = Type::mouse;
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouse_data = 0;  // sign-extended into the record's DWORD
  uint16_t key = 0;
  uint32_t flags = 0;  // dwFlags
  bool operator==(const InputEvent&) const = default;
};

// Virtual keys the take-back and pick combinations read.
inline constexpr uint16_t KEY_CONTROL = 0x11;
inline constexpr uint16_t KEY_ALT = 0x12;
inline constexpr uint16_t KEY_F11 = 0x7A;
inline constexpr uint16_t KEY_F12 = 0x7B;

// System metrics the monitor choice reads.
enum class DesktopMetric : int32_t {
  virtual_x = 76,        // SM_XVIRTUALSCREEN
  virtual_y = 77,        // SM_YVIRTUALSCREEN
  virtual_width = 78,    // SM_CXVIRTUALSCREEN
  virtual_height = 79,   // SM_CYVIRTUALSCREEN
  monitor_count = 80,    // SM_CMONITORS
};

class DesktopApi {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DesktopApi() = default;
  // SendInput with exactly one record; its result is of no use to callers.
  virtual void send_input(const InputEvent& event) = 0;
  // GetCursorPos; none when it fails.
  virtual std::optional<DesktopPoint> cursor_pos() = 0;
  // The most significant bit of GetAsyncKeyState.
  virtual bool key_down(uint16_t key) = 0;
  // GetForegroundWindow; null when there is none.
  virtual DesktopWindow foreground_window() = 0;
  // MonitorFromWindow / MonitorFromPoint with MONITOR_DEFAULTTONULL.
  virtual DesktopMonitor monitor_from_window(DesktopWindow window) = 0;
  virtual DesktopMonitor monitor_from_point(DesktopPoint point) = 0;
  // rcMonitor of GetMonitorInfoW; none when the call fails.
  virtual std::optional<DesktopRect> monitor_rect(DesktopMonitor monitor) = 0;
  virtual int32_t metric(DesktopMetric which) = 0;
  // Makes the calling thread per-monitor aware (version 2) and returns the
  // awareness it had, or 0 when the system refused.
  virtual uintptr_t enter_per_monitor_dpi() = 0;
  // Puts back what enter_per_monitor_dpi returned (0: nothing to do).
  virtual void restore_dpi(uintptr_t previous) = 0;
  virtual void sleep(std::chrono::milliseconds period) = 0;
  virtual Clock::time_point now() = 0;
};

// Windows: the Win32 calls. Linux: no input goes anywhere, no cursor, no
// keys, no windows, no monitors; real sleep and clock.
DesktopApi& system_desktop_api() noexcept;

}  // namespace vantro
