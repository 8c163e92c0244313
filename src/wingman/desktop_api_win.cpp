/*
 * Passes each desktop request to Win32 and turns a failed lookup into an empty optional or a null
 * handle. The object has no data of its own, so the single instance needs no lock when several
 * threads use it. The DPI pair acts on the calling thread alone: a value from
 * enter_per_monitor_dpi has to go back to restore_dpi on that same thread.
 */
#include <windows.h>

#include "wingman/desktop_api.hpp"

namespace vantro {
namespace {

class WinDesktopApi final : public DesktopApi {
 public:
  void send_input(const InputEvent& event) override {
    INPUT input{};
    if (event.type == InputEvent::Type::mouse) {
      input.type = INPUT_MOUSE;
      input.mi.dx = event.dx;
      input.mi.dy = event.dy;
      // The cast keeps the sign bits: a wheel step of -120 goes out as 0xFFFFFF88.
      input.mi.mouseData = static_cast<DWORD>(event.mouse_data);
      input.mi.dwFlags = event.flags;
    } else {
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = event.key;
      input.ki.wScan = 0;
      input.ki.dwFlags = event.flags;
    }
    SendInput(1, &input, sizeof input);
  }

  std::optional<DesktopPoint> cursor_pos() override {
    POINT p;
    if (!GetCursorPos(&p)) return std::nullopt;
    return DesktopPoint{p.x, p.y};
  }

  // The mask leaves out the low bit, which can report an earlier press of a key that is up now.
  bool key_down(uint16_t key) override { return (GetAsyncKeyState(key) & 0x8000) != 0; }

  DesktopWindow foreground_window() override { return GetForegroundWindow(); }

  DesktopMonitor monitor_from_window(DesktopWindow window) override {
    return MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONULL);
  }

  DesktopMonitor monitor_from_point(DesktopPoint point) override {
    return MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL);
  }

  std::optional<DesktopRect> monitor_rect(DesktopMonitor monitor) override {
    MONITORINFO info{};
    // GetMonitorInfoW reads the size first and fails when it is not set.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info)) return std::nullopt;
    const RECT& r = info.rcMonitor;
    return DesktopRect{r.left, r.top, r.right, r.bottom};
  }

  int32_t metric(DesktopMetric which) override { return GetSystemMetrics(static_cast<int>(which)); }

  uintptr_t enter_per_monitor_dpi() override {
    // Wine refuses the version-2 context (error 87); coordinates are then
    // those of the thread's current awareness, which is all Wine has.
    return reinterpret_cast<uintptr_t>(
        SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
  }

  void restore_dpi(uintptr_t previous) override {
    if (previous != 0) SetThreadDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(previous));
  }

  void sleep(std::chrono::milliseconds period) override { Sleep(static_cast<DWORD>(period.count())); }

  Clock::time_point now() override { return Clock::now(); }
};

}  // namespace

DesktopApi& system_desktop_api() noexcept {
  static WinDesktopApi api;
  return api;
}

}  // namespace vantro
