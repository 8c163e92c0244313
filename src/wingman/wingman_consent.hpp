#pragma once

// The user's Yes to a remote-control request and the choice of the shared
// monitor. Runs on a blocking thread of the server's runtime.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wingman/desktop_api.hpp"

namespace vantro {

struct ConsentRequest {
  std::string helper_name;
  std::string room;
  uint8_t minutes = 5;  // 1 to 15
};

struct VirtualScreen {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const VirtualScreen&) const = default;
};

// The grant: which monitor the helper may drive and the layout it was
// chosen in.
struct SharedMonitor {
  DesktopRect monitor;  // rcMonitor, virtual-screen coordinates
  VirtualScreen virtual_screen;
  DesktopPoint anchor;  // the cursor point that chose the monitor
  bool operator==(const SharedMonitor&) const = default;
};

inline constexpr std::chrono::milliseconds MONITOR_PICK_TIMEOUT{12000};
inline constexpr std::chrono::milliseconds MONITOR_PICK_POLL{25};
inline constexpr std::string_view WINGMAN_DECLINE_KEY_PREFIX = "wingman-control ";

// The program's throttled Yes/No prompt (key, text) -> Yes.
using WingmanConsentPrompt = std::function<bool(std::string_view, std::string_view)>;

// The prompt's text; the monitor line only when there are several monitors.
std::string wingman_consent_text(std::string_view helper_name, std::string_view room, uint8_t minutes,
                                 int32_t monitor_count);

// Asks, then picks the monitor (at once with one monitor; otherwise the
// one under the cursor when Ctrl+Alt+F11 goes down within 12 s). None when
// control is not granted.
std::optional<SharedMonitor> run_wingman_consent(DesktopApi& desktop, const WingmanConsentPrompt& prompt,
                                                 std::string_view helper_name, std::string_view room,
                                                 uint8_t minutes);
// The same with the system's desktop and prompt.
std::optional<SharedMonitor> run_wingman_consent(std::string_view helper_name, std::string_view room,
                                                 uint8_t minutes);

// The blocking task's body.
std::optional<SharedMonitor> consent_task(ConsentRequest request);

// The virtual screen and the shared monitor are as they were at the grant.
bool monitor_layout_unchanged(DesktopApi& desktop, const SharedMonitor& shared);

// The four virtual-screen metrics read now.
VirtualScreen read_virtual_screen(DesktopApi& desktop);

// Ctrl, Alt and the given key all down, asked in that order and only as
// far as needed.
bool ctrl_alt_down(DesktopApi& desktop, uint16_t key);

}  // namespace vantro
