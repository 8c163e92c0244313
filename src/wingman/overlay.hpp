#pragma once

// The always-on-top bar of an active session: what it shows and where its
// parts go. The window itself is overlay_win.cpp's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "wingman/desktop_api.hpp"

namespace vantro {

struct OverlayState {
  std::string title;
  std::string hint;
  std::optional<std::string> button;
  std::optional<std::string> notice;
  DesktopApi::Clock::time_point notice_until{};
  std::optional<DesktopApi::Clock::time_point> deadline;
};

inline constexpr std::chrono::seconds OVERLAY_NOTICE_TIME{3};

// The bar's DPI: anything below 97 counts as 96.
int32_t overlay_dpi(uint32_t reported) noexcept;
// A length at 96 DPI drawn at `dpi`, truncated toward zero.
int32_t overlay_scale(int32_t length, int32_t dpi) noexcept;

bool overlay_notice_shown(const OverlayState& state, DesktopApi::Clock::time_point now) noexcept;

// The window's rectangle: top centre of the monitor, 12 px down.
DesktopRect overlay_placement(const DesktopRect& monitor, int32_t dpi, bool notice_shown) noexcept;

// The parts in client coordinates of a W x H bar.
struct OverlayBoxes {
  DesktopRect dot, title, hint, button, notice;
};
OverlayBoxes overlay_boxes(int32_t width, int32_t height, int32_t dpi) noexcept;

// The title with the countdown ("{title} · m:ss") when a deadline is set.
std::string overlay_title_text(const OverlayState& state, DesktopApi::Clock::time_point now);

}  // namespace vantro
