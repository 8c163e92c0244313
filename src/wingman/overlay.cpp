/*
 * Computes the session bar's size, layout and title from a state, a DPI and a time, without
 * touching a window. Lengths are written for 96 DPI and scaled on each call, and the time is
 * passed in so that one repaint can use a single instant throughout.
 */
#include "wingman/overlay.hpp"

#include <cstdio>

namespace vantro {

int32_t overlay_dpi(uint32_t reported) noexcept { return reported < 97 ? 96 : static_cast<int32_t>(reported); }

// At 144 DPI the bar's 620 becomes 930.
int32_t overlay_scale(int32_t length, int32_t dpi) noexcept { return length * dpi / 96; }

bool overlay_notice_shown(const OverlayState& state, DesktopApi::Clock::time_point now) noexcept {
  return state.notice.has_value() && now < state.notice_until;
}

DesktopRect overlay_placement(const DesktopRect& monitor, int32_t dpi, bool notice_shown) noexcept {
  int32_t width = overlay_scale(620, dpi);
  int32_t height = overlay_scale(notice_shown ? 88 : 48, dpi);
  // On a monitor from 0 to 1920 at 96 DPI, x is (1920 - 620) / 2 = 650.
  int32_t x = monitor.left + (monitor.right - monitor.left - width) / 2;
  int32_t y = monitor.top + overlay_scale(12, dpi);
  return DesktopRect{x, y, x + width, y + height};
}

// The notice box starts where the 48 px title row ends, so it has no height while the bar is
// short.
OverlayBoxes overlay_boxes(int32_t w, int32_t h, int32_t dpi) noexcept {
  auto s = [dpi](int32_t length) { return overlay_scale(length, dpi); };
  return OverlayBoxes{
      {s(16), s(19), s(26), s(29)},
      {s(34), 0, w - s(300), s(48)},
      {w - s(112), 0, w - s(12), s(48)},
      {w - s(296), s(8), w - s(124), s(40)},
      {s(16), s(48), w - s(16), h},
  };
}

std::string overlay_title_text(const OverlayState& state, DesktopApi::Clock::time_point now) {
  if (!state.deadline) return state.title;
  int64_t left = 0;
  if (*state.deadline > now) {
    // Part seconds are cut off: 125.9 s left shows 2:05, and a passed deadline stays at 0:00.
    left = std::chrono::duration_cast<std::chrono::seconds>(*state.deadline - now).count();
  }
  char countdown[32];
  std::snprintf(countdown, sizeof countdown, "%lld:%02lld", static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  return state.title + " \xC2\xB7 " + countdown;
}

}  // namespace vantro
