/*
 * Pins the overlay bar's geometry and text to exact numbers: where the bar sits on a monitor, how
 * its inner boxes divide it, and what it shows at a given moment. Monitor, DPI and current time
 * are all passed in, so no window or real clock is involved. Placements are in desktop
 * coordinates, boxes in pixels from the bar's own corner.
 */
#include <gtest/gtest.h>

#include "wingman/overlay.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

TEST(OverlayLayout, PlacementAtEachDpi) {
  const DesktopRect full_hd{0, 0, 1920, 1080};
  struct Case {
    uint32_t dpi;
    bool notice;
    DesktopRect expected;
  };
  // At 96 DPI the bar is 620 wide, so left is (1920 - 620) / 2 = 650; 0 and 72 give the same
  // result. At 120 DPI the width is 775 and 572.5 becomes 572.
  for (const Case& c : {Case{96, false, {650, 12, 1270, 60}}, Case{96, true, {650, 12, 1270, 100}},
                        Case{0, false, {650, 12, 1270, 60}}, Case{72, false, {650, 12, 1270, 60}},
                        Case{144, false, {495, 18, 1425, 90}}, Case{144, true, {495, 18, 1425, 150}},
                        Case{120, false, {572, 15, 1347, 75}}, Case{120, true, {572, 15, 1347, 125}}}) {
    EXPECT_EQ(overlay_placement(full_hd, overlay_dpi(c.dpi), c.notice), c.expected) << c.dpi << " " << c.notice;
  }
  // Centring starts from the monitor's own left edge: -1280 + (1280 - 620) / 2 = -950.
  EXPECT_EQ(overlay_placement({-1280, 0, 0, 1024}, 96, false).left, -950);
  EXPECT_EQ(overlay_scale(15, 144), 22);
  EXPECT_EQ(overlay_scale(14, 144), 21);
}

TEST(OverlayLayout, BoxesFromTheRightEdge) {
  OverlayBoxes b = overlay_boxes(620, 48, 96);
  EXPECT_EQ(b.title, (DesktopRect{34, 0, 320, 48}));
  EXPECT_EQ(b.hint, (DesktopRect{508, 0, 608, 48}));
  EXPECT_EQ(b.button, (DesktopRect{324, 8, 496, 40}));
  EXPECT_EQ(b.dot, (DesktopRect{16, 19, 26, 29}));
  // Height 132 includes a notice row; the button stays in the top 72 pixels.
  OverlayBoxes big = overlay_boxes(930, 132, 144);
  EXPECT_EQ(big.button, (DesktopRect{930 - 444, 12, 930 - 186, 60}));
  EXPECT_EQ(big.notice, (DesktopRect{24, 72, 906, 132}));
}

TEST(OverlayLayout, CountdownAndNotice) {
  auto now = DesktopApi::Clock::time_point{} + 10h;
  OverlayState state{"Ann has control", "Ctrl+Alt+F12", "Take back control", std::nullopt, {}, now + 5min + 3900ms};
  // The 3900 ms part shows as 3 seconds: fractions are dropped.
  EXPECT_EQ(overlay_title_text(state, now), "Ann has control \xC2\xB7 5:03");
  state.deadline = now - 1s;
  EXPECT_EQ(overlay_title_text(state, now), "Ann has control \xC2\xB7 0:00");
  state.deadline = now + 65min;
  EXPECT_EQ(overlay_title_text(state, now), "Ann has control \xC2\xB7 65:00");
  state.deadline.reset();
  EXPECT_EQ(overlay_title_text(state, now), "Ann has control");
  EXPECT_FALSE(overlay_notice_shown(state, now));
  state.notice = "Typing blocked in password fields";
  state.notice_until = now + 3s;
  EXPECT_TRUE(overlay_notice_shown(state, now + 2999ms));
  // The end time itself is already outside the notice.
  EXPECT_FALSE(overlay_notice_shown(state, now + 3s));
}

}  // namespace
}  // namespace vantro
