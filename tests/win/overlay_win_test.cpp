// The bar's window: where it sits, its styles, that it leaves the
// foreground alone, and that an injected click on its button is ignored.

#include <windows.h>

#include <gtest/gtest.h>

#include "hot_key_win_support.hpp"
#include "wingman/wingman_session.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

HWND find_bar() { return FindWindowW(L"VantroChatOverlay", L"VantroChatOverlay"); }

TEST(OverlayWin, PlacedOnTopWithoutTakingTheForeground) {
  HWND focus = CreateWindowExW(0, L"STATIC", L"controlled", WS_POPUP | WS_VISIBLE, 0, 200, 300, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(focus);
  testing::pump_until([] { return false; }, 50ms);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  SharedFlag take_back = new_shared_flag(false);
  OverlayState state{"Ann has control", "Ctrl+Alt+F12", "Take back control", std::nullopt, {},
                     DesktopApi::Clock::now() + 2min};
  for (int round = 0; round < 2; ++round) {  // the second registers the class again
    auto overlay = start_overlay(DesktopRect{0, 0, w, h}, state, take_back);
    ASSERT_NE(overlay, nullptr);
    HWND bar = find_bar();
    ASSERT_NE(bar, nullptr);
    RECT r{};
    GetWindowRect(bar, &r);
    // No DPI awareness under Wine: 96.
    EXPECT_EQ(r.left, (w - 620) / 2);
    EXPECT_EQ(r.top, 12);
    EXPECT_EQ(r.right - r.left, 620);
    EXPECT_EQ(r.bottom - r.top, 48);
    LONG_PTR ex = GetWindowLongPtrW(bar, GWL_EXSTYLE);
    EXPECT_EQ(ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE),
              WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    EXPECT_EQ(GetWindowLongPtrW(bar, GWL_STYLE) & WS_POPUP, WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(GetForegroundWindow(), focus);

    overlay->show_notice("Typing blocked in password fields");
    bool grown = testing::pump_until(
        [&] {
          GetWindowRect(bar, &r);
          return r.bottom - r.top == 88;
        },
        2000ms);
    EXPECT_TRUE(grown);

    // An injected click inside the button does not take back.
    SetCursorPos(r.left + 620 - 210, r.top + 24);
    INPUT clicks[2] = {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &clicks[0], sizeof(INPUT));
    SendInput(1, &clicks[1], sizeof(INPUT));
    testing::pump_until([] { return false; }, 300ms);
    EXPECT_FALSE(take_back->load());
    EXPECT_EQ(GetForegroundWindow(), focus);
    overlay.reset();
    EXPECT_EQ(find_bar(), nullptr);
  }
  DestroyWindow(focus);
}

}  // namespace
}  // namespace vantro
