// The password-field check against real focused controls. Stock Wine has no
// UI Automation, so only the edit-control test can say "password" and
// everything else is "cannot tell".

#include <windows.h>

#include <gtest/gtest.h>

#include "hot_key_win_support.hpp"
#include "wingman/uia.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

struct Host {
  HWND window = nullptr;
  HWND control = nullptr;
  Host(const wchar_t* cls, DWORD style) {
    window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"uia test", WS_POPUP | WS_VISIBLE, 50, 50, 300, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    control = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 300, 100, window, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    SetFocus(control);
    testing::pump_until([] { return false; }, 50ms);
  }
  ~Host() { DestroyWindow(window); }
};

TEST(PasswordCheckWin, ClassicEditsOnStockWine) {
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  UiaRequests requests = start_uia_worker();
  struct Case {
    const wchar_t* cls;
    DWORD style;
    PasswordVerdict expected;
  };
  for (const Case& c : {Case{L"EDIT", ES_PASSWORD, PasswordVerdict::password},
                        Case{L"edit", ES_PASSWORD, PasswordVerdict::password},
                        Case{L"EDIT", 0, PasswordVerdict::unknown},
                        Case{L"RichEdit20W", ES_PASSWORD, PasswordVerdict::unknown}}) {
    Host host(c.cls, c.style);
    ASSERT_NE(host.control, nullptr);
    ASSERT_EQ(GetFocus(), host.control);
    EXPECT_EQ(query_password_field(requests, 2000ms), c.expected) << static_cast<int>(c.expected);
  }
}

}  // namespace
}  // namespace vantro
