// A later start whose argument the running instance refuses gives up after
// the hand-off deadline with the busy message. Takes the full 20 s.

#include <windows.h>

#include <gtest/gtest.h>

#include "start_support.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

TEST(StartBusy, TooLongAnArgumentEndsInTheBusyMessage) {
  const std::wstring lad = test::fresh_local_app_data();
  const std::string id = test::id_for(lad);
  test::Started first(lad, L"");
  HWND hwnd = test::wait_main_window(id, first.pid());
  ASSERT_NE(hwnd, nullptr);

  // 8193 UTF-16 units: 16386 bytes, over the receiver's limit.
  const auto started = std::chrono::steady_clock::now();
  test::Started later(lad, L"https://example.org/#" + std::wstring(8193 - 21, L'a'));
  ASSERT_TRUE(later.started());
  HWND box = test::wait_window_of(later.pid(), L"#32770", 30s);
  ASSERT_NE(box, nullptr);
  // A message box exists a little before its title and text are set.
  for (int i = 0; i < 100 && !(IsWindowVisible(box) && !test::window_text(GetDlgItem(box, 0xFFFF)).empty()); ++i)
    Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 19s);
  EXPECT_EQ(test::window_text(box), L"VantroChat");
  EXPECT_EQ(test::window_text(GetDlgItem(box, 0xFFFF)), L"VantroChat is busy. Try again in a moment.");
  // No owner window.
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(later.wait_exit(5000), 0u);

  // The running instance went on unharmed.
  EXPECT_EQ(first.wait_exit(0), std::nullopt);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait_exit(5000), 0u);
}

}  // namespace
}  // namespace vantro
