/*
 * Asks the user whether a helper may take control, and settles which monitor is shared.
 * run_wingman_consent switches the thread to per-monitor DPI, shows the prompt, and then either
 * takes the monitor under the cursor at once or polls for the hotkey that selects it. The
 * resulting SharedMonitor records the layout of that moment, and monitor_layout_unchanged later
 * compares the live desktop with it. Every way of not getting a monitor comes out as none, which
 * callers treat as no grant.
 */
#include "wingman/wingman_consent.hpp"

#include "launch/consent.hpp"

namespace vantro {
namespace {

std::optional<SharedMonitor> monitor_under_cursor(DesktopApi& desktop) {
  std::optional<DesktopPoint> point = desktop.cursor_pos();
  if (!point) return std::nullopt;
  DesktopMonitor monitor = desktop.monitor_from_point(*point);
  if (monitor == nullptr) return std::nullopt;
  std::optional<DesktopRect> rect = desktop.monitor_rect(monitor);
  if (!rect) return std::nullopt;
  // The cursor point is kept as the anchor so that monitor_layout_unchanged can look the monitor
  // up again by position, without relying on the handle.
  return SharedMonitor{*rect, read_virtual_screen(desktop), *point};
}

// The prompt keeps the thread's awareness as it found it: the blocking pool
// runs other servers' work too.
class PerMonitorDpi {
 public:
  explicit PerMonitorDpi(DesktopApi& desktop) : desktop_(desktop), previous_(desktop.enter_per_monitor_dpi()) {}
  ~PerMonitorDpi() { desktop_.restore_dpi(previous_); }
  PerMonitorDpi(const PerMonitorDpi&) = delete;
  PerMonitorDpi& operator=(const PerMonitorDpi&) = delete;

 private:
  DesktopApi& desktop_;
  uintptr_t previous_;
};

}  // namespace

VirtualScreen read_virtual_screen(DesktopApi& desktop) {
  return VirtualScreen{desktop.metric(DesktopMetric::virtual_x), desktop.metric(DesktopMetric::virtual_y),
                       desktop.metric(DesktopMetric::virtual_width),
                       desktop.metric(DesktopMetric::virtual_height)};
}

bool ctrl_alt_down(DesktopApi& desktop, uint16_t key) {
  return desktop.key_down(KEY_CONTROL) && desktop.key_down(KEY_ALT) && desktop.key_down(key);
}

std::string wingman_consent_text(std::string_view helper_name, std::string_view room, uint8_t minutes,
                                 int32_t monitor_count) {
  std::string duration = minutes == 1 ? std::string("1 minute") : std::to_string(minutes) + " minutes";
  std::string text = "Allow this helper to control your mouse and keyboard for " + duration +
                     "?\n\nHelper: " + std::string(helper_name) +
                     " (name reported by the room)\nRoom: " + std::string(room) +
                     "\n\nThey can use the mouse anywhere on this PC, including Start, the taskbar, Task "
                     "Manager and any open program. Only some keyboard shortcuts are blocked: Windows "
                     "keys, Alt+F4, Ctrl+Alt+Del, Ctrl+Shift+Esc and Alt+Tab. Typing into password fields "
                     "is blocked as a best effort; some apps and games are not detected. Typing only "
                     "reaches windows on the shared monitor.";
  if (monitor_count > 1) {
    text += "\n\nAfter Yes, point at the shared monitor and press Ctrl+Alt+F11 to select it.";
  }
  text += "\n\nTake back control any time: the bar at the top of the screen, or Ctrl+Alt+F12.";
  return text;
}

std::optional<SharedMonitor> run_wingman_consent(DesktopApi& desktop, const WingmanConsentPrompt& prompt,
                                                 std::string_view helper_name, std::string_view room,
                                                 uint8_t minutes) {
  // Comes before any metric or cursor read, so that all coordinates share one scale, and is undone
  // on every return.
  PerMonitorDpi dpi(desktop);
  int32_t monitor_count = desktop.metric(DesktopMetric::monitor_count);
  std::string text = wingman_consent_text(helper_name, room, minutes, monitor_count);
  // The room is part of the key, so prompts for different rooms have different keys: room "abc"
  // gives "wingman-control abc".
  std::string key = std::string(WINGMAN_DECLINE_KEY_PREFIX) + std::string(room);
  if (!prompt(key, text)) return std::nullopt;
  // Counted from the Yes, so time spent reading the prompt does not shorten the picking time.
  auto deadline = desktop.now() + MONITOR_PICK_TIMEOUT;
  for (;;) {
    // The count was read before the prompt. With one monitor this returns on the first pass; with
    // more, the select key is tested before cancel and deadline, so it wins when they coincide. A
    // failed monitor lookup ends the attempt too, with no second try.
    if (monitor_count <= 1 || ctrl_alt_down(desktop, KEY_F11)) return monitor_under_cursor(desktop);
    if (ctrl_alt_down(desktop, KEY_F12)) return std::nullopt;
    if (desktop.now() >= deadline) return std::nullopt;
    desktop.sleep(MONITOR_PICK_POLL);
  }
}

std::optional<SharedMonitor> run_wingman_consent(std::string_view helper_name, std::string_view room,
                                                 uint8_t minutes) {
  return run_wingman_consent(system_desktop_api(), ask_wingman_consent, helper_name, room, minutes);
}

std::optional<SharedMonitor> consent_task(ConsentRequest request) {
  return run_wingman_consent(request.helper_name, request.room, request.minutes);
}

bool monitor_layout_unchanged(DesktopApi& desktop, const SharedMonitor& shared) {
  // Any change to the whole desktop counts, even if the shared monitor itself stays put: adding a
  // 1920-pixel-wide screen to its left moves x from 0 to -1920 and fails here.
  if (read_virtual_screen(desktop) != shared.virtual_screen) return false;
  DesktopMonitor monitor = desktop.monitor_from_point(shared.anchor);
  if (monitor == nullptr) return false;
  std::optional<DesktopRect> rect = desktop.monitor_rect(monitor);
  // Catches changes that leave the outer bounds alone, such as a different monitor rectangle at
  // the anchor.
  return rect && *rect == shared.monitor;
}

}  // namespace vantro
