// Synthesized input through the injector under the real desktop: the
// cursor lands on exact pixels, keys reach a focused edit control and other
// processes, and wheel turns keep their sign.

#include <windows.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <string>

#include "hot_key_win_support.hpp"
#include "test_tools_path.hpp"
#include "wingman/injector.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// Dispatches with TranslateMessage, so that key-downs become characters.
bool pump_typing_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Works like pump_until; the added translation posts a WM_CHAR, which the same inner loop then
  // fetches and dispatches to the edit control.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    // Sleeps until input comes or 5 ms pass, so the condition is tested again even when no message
    // arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  // One last look, for a result that came in just as the time ran out.
  return done();
}

SharedMonitor grant_primary() {
  // One monitor under Xvfb: the pick takes the cursor's monitor at once.
  auto yes = [](std::string_view, std::string_view) { return true; };
  std::optional<SharedMonitor> shared = run_wingman_consent(system_desktop_api(), yes, "Test", "https://x", 1);
  // ADD_FAILURE records the failure without returning, which a function with a return value needs;
  // the caller then gets an empty monitor.
  if (!shared) ADD_FAILURE() << "no monitor granted";
  return shared.value_or(SharedMonitor{});
}

class InjectorWin : public ::testing::Test {
 protected:
  SharedInjector injector = std::make_shared<Injector>(system_desktop_api());
  SharedMonitor shared = grant_primary();

  // The injector's mutex is taken around each command, as around release_all_input: neither is
  // called here without it.
  void apply(const Command& command) {
    std::lock_guard lock(injector->mutex);
    apply_wingman_command(*injector, command, shared);
  }
  // Lets go of whatever a test left pressed, even after a failed ASSERT, so that a stuck key does
  // not spoil the next test.
  void TearDown() override {
    std::lock_guard lock(injector->mutex);
    release_all_input(*injector);
  }
};

TEST_F(InjectorWin, MovesReachTheCornerPixels) {
  const DesktopRect& m = shared.monitor;
  ASSERT_GT(m.right, m.left);
  struct Corner {
    uint16_t x, y;
    LONG px, py;
  };
  // Commands carry 0 to 65535 across the monitor. Right and bottom are exclusive, so on a monitor
  // 1920 wide starting at 0, 65535 must give pixel 1919. The third corner mixes both ends and
  // would expose swapped axes.
  for (Corner c : {Corner{0, 0, m.left, m.top}, Corner{65535, 65535, m.right - 1, m.bottom - 1},
                   Corner{0, 65535, m.left, m.bottom - 1}}) {
    apply(wingman::Move{c.x, c.y});
    POINT p{};
    // Polled, because the injected move may take effect a little after the call.
    bool reached = pump_until([&] { return GetCursorPos(&p) && p.x == c.px && p.y == c.py; }, 2000ms);
    EXPECT_TRUE(reached) << c.x << "," << c.y << " gave " << p.x << "," << p.y;
  }
}

// Leaves its result in the window's user data, where 0 means nothing has arrived; the tests
// therefore use inputs whose result is not 0.
LRESULT CALLBACK wheel_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_MOUSEWHEEL) {
    SetWindowLongPtrW(window, GWLP_USERDATA, GET_WHEEL_DELTA_WPARAM(w));
    return 0;
  }
  if (message == WM_LBUTTONUP) {
    SetWindowLongPtrW(window, GWLP_USERDATA, MAKELONG(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

HWND make_window(const wchar_t* cls, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  // A popup without a border has its client area start at the window's corner, (100, 100), which
  // the click test relies on. Topmost keeps other ordinary windows from covering it.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, cls, L"injector test", WS_POPUP | WS_VISIBLE, 100, 100, 400,
                                200, nullptr, nullptr, wc.hInstance, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  return window;
}

TEST_F(InjectorWin, KeysReachTheFocusedEdit) {
  HWND window = make_window(L"InjectorEditHost", DefWindowProcW);
  ASSERT_NE(window, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 200, window, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  // make_window gave the focus to the host; typed characters need it on the child.
  SetFocus(edit);
  pump_until([] { return false; }, 100ms);
  // A types "a", Left puts the caret before it, and B then gives "ba". A lost Left would give
  // "ab". The letters are lower case as Shift is not down.
  for (uint16_t key : {65, 37, 66}) {  // A, Left (extended), B
    apply(wingman::Key{key, true});
    apply(wingman::Key{key, false});
  }
  wchar_t text[16]{};
  bool typed = pump_typing_until(
      [&] {
        GetWindowTextW(edit, text, 16);
        return std::wstring(text).size() >= 2;
      },
      3000ms);
  EXPECT_TRUE(typed);
  EXPECT_EQ(std::wstring(text), L"ba");
  DestroyWindow(window);
}

TEST_F(InjectorWin, WheelArrivesWithItsSign) {
  HWND window = make_window(L"InjectorWheel", wheel_proc);
  ASSERT_NE(window, nullptr);
  // Inside the window, which spans 100 to 500 by 100 to 300, so the wheel message goes to it.
  SetCursorPos(300, 200);
  pump_until([] { return false; }, 100ms);
  apply(wingman::Wheel{-120});
  bool arrived = pump_until([&] { return GetWindowLongPtrW(window, GWLP_USERDATA) != 0; }, 3000ms);
  EXPECT_TRUE(arrived);
  // The delta is a signed 16-bit value; read as unsigned, -120 would come out as 65416.
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), -120);
  DestroyWindow(window);
}

TEST_F(InjectorWin, AMoveThenAClickLandsOnThatPixel) {
  HWND window = make_window(L"InjectorClick", wheel_proc);
  ASSERT_NE(window, nullptr);
  pump_until([] { return false; }, 100ms);
  const DesktopRect& m = shared.monitor;
  // Pixel (150, 130) of the monitor: 100 + 50, 100 + 30 in the window.
  auto fraction = [](int32_t pixel, int32_t size) {
    // Rounds up, so that a conversion back that truncates still meets the pixel. With a width of
    // 1920, pixel 150 gives 5123, which maps back to 150.01; 5122 would map to 149.98.
    return static_cast<uint16_t>((static_cast<int64_t>(pixel) * 65535 + size - 2) / (size - 1));
  };
  apply(wingman::Move{fraction(150, m.right - m.left), fraction(130, m.bottom - m.top)});
  pump_until([] { return false; }, 100ms);
  apply(wingman::Button{0, true});
  apply(wingman::Button{0, false});
  bool clicked = pump_until([&] { return GetWindowLongPtrW(window, GWLP_USERDATA) != 0; }, 3000ms);
  EXPECT_TRUE(clicked);
  // The position comes from the button's release, in client coordinates. It equals 150 - 100 and
  // 130 - 100 only when the monitor starts at (0, 0).
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), MAKELONG(50, 30));
  DestroyWindow(window);
}

// Runs the helper and returns its exit code, where 0 means the key was in the wanted state. 100
// stands for a failed start and 101 for an exit code that could not be read.
DWORD run_key_state(int key, const wchar_t* want) {
  std::wstring command =
      L"\"" + testing::test_tool_path(L"key_state.exe") + L"\" " + std::to_wstring(key) + L" " + want;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return 100;
  }
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 101;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST_F(InjectorWin, AnotherProcessSeesAHeldKeyAndItsRelease) {
  apply(wingman::Key{81, true});  // Q
  // A separate process shows that the key is down for the whole desktop, not just in this thread's
  // input state.
  EXPECT_EQ(run_key_state(81, L"down"), 0u);
  {
    // The inner scope drops the lock before the helper runs again.
    std::lock_guard lock(injector->mutex);
    release_all_input(*injector);
  }
  EXPECT_EQ(run_key_state(81, L"up"), 0u);
}

}  // namespace
}  // namespace vantro
