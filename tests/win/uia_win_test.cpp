// The password-field check against real focused controls. Stock Wine has no
// UI Automation, so only the edit-control test can say "password" and
// everything else is "cannot tell".

#include <windows.h>

#include <gtest/gtest.h>

#include "hot_key_win_support.hpp"
#include "test_tools_path.hpp"
#include "wingman/uia.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;

// A visible window filled by one control that holds the keyboard focus, as the password check asks
// about whatever is focused. It must be built and destroyed on the same thread.
struct Host {
  HWND window = nullptr;
  HWND control = nullptr;
  Host(const wchar_t* cls, DWORD style) {
    window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"uia test", WS_POPUP | WS_VISIBLE, 50, 50, 300, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    control = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 300, 100, window, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    // SetFocus works only within the calling thread's windows; bringing the parent to the
    // foreground first makes that focus the one the system sees.
    SetForegroundWindow(window);
    SetFocus(control);
    testing::pump_until([] { return false; }, 50ms);
  }
  // Destroying the parent destroys the child control with it.
  ~Host() { DestroyWindow(window); }
};

TEST(PasswordCheckWin, ClassicEditsOnStockWine) {
  // Loading this library registers the RichEdit20W class; without it the control could not be
  // created.
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  UiaRequests requests = start_uia_worker();
  struct Case {
    const wchar_t* cls;
    DWORD style;
    PasswordVerdict expected;
  };
  // Class names ignore letter case, so "edit" must give the same verdict as "EDIT". A plain edit
  // is unknown, not not_password, because a missing style alone proves nothing. The rich edit is
  // unknown even with ES_PASSWORD, since the style is trusted only on the classic class.
  for (const Case& c : {Case{L"EDIT", ES_PASSWORD, PasswordVerdict::password},
                        Case{L"edit", ES_PASSWORD, PasswordVerdict::password},
                        Case{L"EDIT", 0, PasswordVerdict::unknown},
                        Case{L"RichEdit20W", ES_PASSWORD, PasswordVerdict::unknown}}) {
    // Each pass destroys its host before the next is built, so the focus always lies on the
    // control under test.
    Host host(c.cls, c.style);
    ASSERT_NE(host.control, nullptr);
    ASSERT_EQ(GetFocus(), host.control);
    EXPECT_EQ(query_password_field(requests, 2000ms), c.expected) << static_cast<int>(c.expected);
  }
}

}  // namespace
}  // namespace vantro

namespace vantro {
namespace {

// The stand-in automation server of test-tools, registered where COM looks
// for the real class; it refuses creation while VANTRO_FAKE_UIA is unset.
bool register_fake_automation() {
  const std::wstring path = testing::test_tool_path(L"uia_fake.dll");
  const wchar_t* key = L"Software\\Classes\\CLSID\\{FF48DBA4-60EF-4201-AA87-54103EEF594E}\\InprocServer32";
  const wchar_t both[] = L"Both";
  // The key's default value names the DLL. Registry sizes are in bytes and include the terminating
  // zero: a path of 20 characters is stored as 42 bytes.
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, path.c_str(),
                         static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
         RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"ThreadingModel", REG_SZ, both, sizeof both) == ERROR_SUCCESS;
}

TEST(PasswordCheckWin, VerdictsOfAnAutomationServer) {
  ASSERT_TRUE(register_fake_automation());
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTRO_FAKE_UIA", L"false"));
  UiaRequests requests = start_uia_worker();
  struct Case {
    const wchar_t* cls;
    DWORD style;
    const wchar_t* mode;
    PasswordVerdict expected;
  };
  // Either source can say password: the style outweighs the server's "false", and the server's
  // "true" is enough without the style. not_password needs a clear "false" from the server; a
  // failure, an odd value or no focused element all end as unknown.
  for (const Case& c : {Case{L"EDIT", 0, L"false", PasswordVerdict::not_password},
                        Case{L"EDIT", 0, L"true", PasswordVerdict::password},
                        Case{L"EDIT", ES_PASSWORD, L"false", PasswordVerdict::password},
                        Case{L"RichEdit20W", 0, L"true", PasswordVerdict::password},
                        Case{L"RichEdit20W", 0, L"false", PasswordVerdict::not_password},
                        Case{L"EDIT", 0, L"fail", PasswordVerdict::unknown},
                        Case{L"EDIT", 0, L"variant", PasswordVerdict::unknown},
                        Case{L"EDIT", 0, L"nofocus", PasswordVerdict::unknown}}) {
    // The server is a DLL inside this process, so it sees the change, and one worker serves every
    // mode.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTRO_FAKE_UIA", c.mode));
    Host host(c.cls, c.style);
    ASSERT_NE(host.control, nullptr);
    EXPECT_EQ(query_password_field(requests, 2000ms), c.expected) << c.mode;
  }

  // A stuck provider: the first question times out, the second waits in
  // the queue and times out, the third finds the slot taken at once.
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTRO_FAKE_UIA", L"hang:1500"));
  // A plain edit, so the style cannot settle the verdict before the stuck server is asked.
  Host host(L"EDIT", 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(query_password_field(requests, PASSWORD_QUERY_TIMEOUT), PasswordVerdict::unknown);
  EXPECT_EQ(query_password_field(requests, PASSWORD_QUERY_TIMEOUT), PasswordVerdict::unknown);
  // All three verdicts are unknown, so only the time tells the cases apart: the first two
  // questions wait out their timeouts, while the third must return without waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
  auto third = std::chrono::steady_clock::now();
  EXPECT_EQ(query_password_field(requests, PASSWORD_QUERY_TIMEOUT), PasswordVerdict::unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - third, 100ms);
  // Passing null removes the variable. The registry entry stays, so this is what makes the server
  // refuse creation again for whatever runs next in this process.
  SetEnvironmentVariableW(L"VANTRO_FAKE_UIA", nullptr);
}

}  // namespace
}  // namespace vantro
