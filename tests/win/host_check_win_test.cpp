// The host check, splash and invite window inside this process, on this
// thread: the main window procedure and the splash class registered as
// the program registers them. curl.exe is pointed at a folder where none
// exists, so every check fails quickly and no real host is asked.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "app/main_window_win.hpp"
#include "app/tray_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "app/ui_state_win.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"
#include "browser_launch/browser_record.hpp"

namespace vantro {
namespace {

const LastRoom ROOM{"https://rooms.example:8443", "Lobby", "abc", "", false};

class HostCheckInProcess : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\no-such-windows");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW main_class{};
    main_class.lpfnWndProc = main_window_proc;
    main_class.hInstance = instance;
    main_class.lpszClassName = L"VantroChatHostCheckTest";
    RegisterClassW(&main_class);
    WNDCLASSW splash_class{};
    splash_class.lpfnWndProc = splash_window_proc;
    splash_class.hInstance = instance;
    splash_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    splash_class.lpszClassName = SPLASH_WINDOW_CLASS;
    RegisterClassW(&splash_class);
  }
  void SetUp() override {
    reset_state();
    hwnd_ = CreateWindowExW(0, L"VantroChatHostCheckTest", L"test",
                            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0, 480, 400, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    pump_for(std::chrono::milliseconds(0));
    reset_state();
  }
  static void reset_state() {
    UiState& state = ui_state();
    state.session_opened = false;
    state.invite_window.reset();
    state.splash_window = nullptr;
    state.splash_shown_at.reset();
    state.pending_room.reset();
    state.host_check_running = false;
    state.splash_failed = false;
    state.open_shortcuts_pending = false;
  }
  // Dispatches messages for a while; counts the splash-minimum timer's
  // firings instead of dispatching them (opening a room is not tested here).
  int pump_for(std::chrono::milliseconds time) {
    int splash_min_fired = 0;
    const auto end = std::chrono::steady_clock::now() + time;
    do {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_TIMER && message.hwnd == hwnd_ && message.wParam == TIMER_SPLASH_MIN) {
          ++splash_min_fired;
          KillTimer(hwnd_, TIMER_SPLASH_MIN);
          continue;
        }
        if (message.message == WM_APP_HOST_CHECKED) continue;  // the real checks' answers
        if (message.message == WM_QUIT) continue;
        DispatchMessageW(&message);
      }
      Sleep(5);
    } while (std::chrono::steady_clock::now() < end);
    return splash_min_fired;
  }
  void answer(bool healthy) {
    SendMessageW(hwnd_, WM_APP_HOST_CHECKED, static_cast<WPARAM>(ui_state().host_check_generation), healthy ? 1 : 0);
  }
  HWND hwnd_ = nullptr;
};

TEST_F(HostCheckInProcess, SplashComesUpCentredAndRounded) {
  UiState& state = ui_state();
  const std::uint64_t before = state.host_check_generation;
  open_room_with_splash(state, hwnd_, ROOM);
  ASSERT_NE(state.splash_window, nullptr);
  EXPECT_TRUE(IsWindowVisible(state.splash_window));
  EXPECT_TRUE(state.splash_shown_at);
  EXPECT_EQ(state.pending_room, ROOM);
  EXPECT_EQ(state.host_check_generation, before + 1);
  EXPECT_TRUE(state.host_check_running);
  RECT r{};
  GetWindowRect(state.splash_window, &r);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 280);
  // On a 1920 x 1080 screen this gives (1920 - 400) / 2 = 760 and (1080 - 280) / 2 = 400. A screen
  // smaller than the splash gives 0, not a negative position.
  EXPECT_EQ(r.left, std::max(GetSystemMetrics(SM_CXSCREEN) - 400, 0) / 2);
  EXPECT_EQ(r.top, std::max(GetSystemMetrics(SM_CYSCREEN) - 280, 0) / 2);
  const LONG_PTR ex = GetWindowLongPtrW(state.splash_window, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  RECT region{};
  // GetWindowRgnBox returns ERROR for a window without a region, so any other result shows that
  // the splash has been given a shape.
  EXPECT_NE(GetWindowRgnBox(state.splash_window, &region), ERROR);
  // A second splash replaces the first.
  HWND first = state.splash_window;
  open_room_with_splash(state, hwnd_, ROOM);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(state.splash_window));
}

TEST_F(HostCheckInProcess, StaleAnswerIsIgnored) {
  UiState& state = ui_state();
  open_room_with_splash(state, hwnd_, ROOM);
  // The result is a failure on purpose: if the old generation were accepted, the splash would give
  // way to the retry page and the checks below would notice.
  SendMessageW(hwnd_, WM_APP_HOST_CHECKED, static_cast<WPARAM>(state.host_check_generation - 1), 0);
  EXPECT_TRUE(state.host_check_running);
  EXPECT_NE(state.splash_window, nullptr);
  EXPECT_FALSE(state.invite_window);
}

TEST_F(HostCheckInProcess, HealthyAnswerWaitsOutTheSplashMinimum) {
  UiState& state = ui_state();
  open_room_with_splash(state, hwnd_, ROOM);
  answer(true);
  EXPECT_FALSE(state.host_check_running);
  // The room is not opened straight from the answer but by the splash-minimum timer. Waiting 900
  // ms leaves room for the 600 ms minimum, and exactly one firing is expected.
  EXPECT_EQ(pump_for(std::chrono::milliseconds(900)), 1);
}

TEST_F(HostCheckInProcess, NewCheckStopsAPendingOpen) {
  UiState& state = ui_state();
  open_room_with_splash(state, hwnd_, ROOM);
  answer(true);
  // A second start without argument before the 600 ms are up: one room,
  // one open, not two.
  open_room_with_splash(state, hwnd_, ROOM);
  // The second call must cancel the timer set by the first answer. Its own check never counts as
  // answered, because pump_for drops the real result, so no new timer is due either.
  EXPECT_EQ(pump_for(std::chrono::milliseconds(900)), 0);
}

TEST_F(HostCheckInProcess, FailedCheckTurnsTheSplashIntoTheRetryPage) {
  UiState& state = ui_state();
  open_room_with_splash(state, hwnd_, ROOM);
  HWND splash = state.splash_window;
  answer(false);
  // A failed check destroys the splash, clears both of its state fields and shows the main window
  // with the same room kept for the retry.
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_EQ(state.splash_window, nullptr);
  EXPECT_FALSE(state.splash_shown_at);
  ASSERT_TRUE(state.invite_window);
  ASSERT_TRUE(std::holds_alternative<InviteRetry>(*state.invite_window));
  EXPECT_EQ(std::get<InviteRetry>(*state.invite_window).room, ROOM);
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  // The retry page's controls, the Retry button focused.
  EXPECT_NE(GetDlgItem(hwnd_, ID_LINK_EDIT), nullptr);
  EXPECT_NE(GetDlgItem(hwnd_, ID_SECONDARY_BUTTON), nullptr);
  EXPECT_EQ(GetFocus(), GetDlgItem(hwnd_, ID_PRIMARY_BUTTON));
  RECT client{};
  GetClientRect(hwnd_, &client);
  // The window was created 480 x 400 including its frame; showing the page resizes it so that the
  // client area has these measures.
  EXPECT_EQ(client.right, 480);
  EXPECT_EQ(client.bottom, 404);
  // Retry starts one check; while it runs, the timer starts no second one.
  const std::uint64_t generation = state.host_check_generation;
  retry_host_check(state, hwnd_);
  EXPECT_EQ(state.host_check_generation, generation + 1);
  // host_check_running is still true from the retry above, so this timer message must leave the
  // generation alone.
  SendMessageW(hwnd_, WM_TIMER, TIMER_INVITE_RETRY, 0);
  EXPECT_EQ(state.host_check_generation, generation + 1);
  // A failed retry leaves the page and its timer.
  answer(false);
  EXPECT_TRUE(state.invite_window && std::holds_alternative<InviteRetry>(*state.invite_window));
  // KillTimer succeeds only for a timer that exists, so this line both proves that the retry timer
  // is still running and removes it.
  EXPECT_TRUE(KillTimer(hwnd_, TIMER_INVITE_RETRY));
}

TEST_F(HostCheckInProcess, FailedCheckAfterTheSplashWentOtherwiseShowsNothing) {
  UiState& state = ui_state();
  open_room_with_splash(state, hwnd_, ROOM);
  EXPECT_FALSE(state.splash_failed);
  // The splash went without the flow ending (as the web app opened).
  DestroyWindow(std::exchange(state.splash_window, nullptr));
  state.splash_shown_at.reset();
  answer(false);
  EXPECT_FALSE(state.host_check_running);
  EXPECT_FALSE(state.invite_window);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(KillTimer(hwnd_, TIMER_INVITE_RETRY));
}

TEST_F(HostCheckInProcess, ClosingTheRetryPageEndsItsCheck) {
  UiState& state = ui_state();
  state.session_opened = true;  // closing only hides the window
  set_invite_mode(state, hwnd_, InviteMode{InviteRetry{ROOM}});
  SetTimer(hwnd_, TIMER_INVITE_RETRY, TIMER_INVITE_RETRY_MS, nullptr);
  retry_host_check(state, hwnd_);
  const std::uint64_t retry = state.host_check_generation;
  ASSERT_TRUE(state.host_check_running);
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(state.host_check_running);
  EXPECT_FALSE(state.pending_room);
  // The retry's failed answer brings nothing back, and no retry follows.
  SendMessageW(hwnd_, WM_APP_HOST_CHECKED, static_cast<WPARAM>(retry), 0);
  EXPECT_FALSE(state.invite_window);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(KillTimer(hwnd_, TIMER_INVITE_RETRY));
  // A later retry page checks again as before.
  set_invite_mode(state, hwnd_, InviteMode{InviteRetry{ROOM}});
  retry_host_check(state, hwnd_);
  EXPECT_TRUE(state.host_check_running);
  EXPECT_EQ(state.pending_room, ROOM);
}

TEST_F(HostCheckInProcess, LeavingTheRetryPageStopsTheRetries) {
  UiState& state = ui_state();
  set_invite_mode(state, hwnd_, InviteMode{InviteRetry{ROOM}});
  // The page was set directly, without a failed check before it, so the test starts the timer
  // itself.
  SetTimer(hwnd_, TIMER_INVITE_RETRY, TIMER_INVITE_RETRY_MS, nullptr);
  set_invite_mode(state, hwnd_, InviteMode{InviteRetry{ROOM}});
  EXPECT_TRUE(KillTimer(hwnd_, TIMER_INVITE_RETRY));  // retry to retry keeps it
  // The KillTimer above removed the timer while testing for it, so it has to be set again before
  // the next change of mode.
  SetTimer(hwnd_, TIMER_INVITE_RETRY, TIMER_INVITE_RETRY_MS, nullptr);
  set_invite_mode(state, hwnd_, InviteMode{InviteJoin{}});
  // Failure is the wanted result: the change to the join page has already stopped the timer.
  EXPECT_FALSE(KillTimer(hwnd_, TIMER_INVITE_RETRY));
}

std::wstring control_text(HWND control) {
  std::wstring text(256, L'\0');
  // GetWindowTextW returns the length without the terminating null, so the string shrinks to the
  // real text, or to empty when there is none. Texts over 255 characters would be cut.
  text.resize(GetWindowTextW(control, text.data(), 256));
  return text;
}

TEST_F(HostCheckInProcess, JoinPageControls) {
  UiState& state = ui_state();
  set_invite_mode(state, hwnd_, InviteMode{InviteJoin{true}});
  HWND edit = GetDlgItem(hwnd_, ID_LINK_EDIT);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(control_text(edit), L"https://app.vantrochat.io/");
  // Start values that differ from the expected 0 and 26, so a message that wrote nothing would be
  // noticed.
  DWORD from = 1, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  // The prefilled link has 26 characters, so all of it is selected and typing or pasting replaces
  // it.
  EXPECT_EQ(to, 26u);
  EXPECT_EQ(GetFocus(), edit);
  RECT r{};
  GetWindowRect(edit, &r);
  // GetWindowRect gives screen coordinates; the two corners are converted to the main window's
  // client area, where the layout is defined.
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 44);
  // The added 28 also separates this page's client height from the retry page's: 404 + 28 = 432.
  EXPECT_EQ(r.top, 206 + 28);
  EXPECT_EQ(r.right, 436);
  EXPECT_EQ(r.bottom, 226 + 28);
  // The Tab order after the link box: the button, then the checkbox of
  // this portable copy.
  EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(hwnd_, edit, FALSE)), ID_PRIMARY_BUTTON);
  EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(hwnd_, GetDlgItem(hwnd_, ID_PRIMARY_BUTTON), FALSE)), ID_LINK_CHECKBOX);
  EXPECT_EQ(control_text(GetDlgItem(hwnd_, ID_PRIMARY_BUTTON)), L"Open room");
  RECT client{};
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.bottom, 432);
  // Hidden again with no mode; every control goes.
  set_invite_mode(state, hwnd_, std::nullopt);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  // GW_CHILD gives the first child window, so null means that none is left.
  EXPECT_EQ(GetWindow(hwnd_, GW_CHILD), nullptr);
}

TEST_F(HostCheckInProcess, ConfirmPageFocusesCancelAndEscapeEndsBeforeASession) {
  UiState& state = ui_state();
  set_invite_mode(state, hwnd_, InviteMode{InviteConfirm{"https://rooms.example/#join=x", "rooms.example"}});
  HWND cancel = GetDlgItem(hwnd_, ID_SECONDARY_BUTTON);
  ASSERT_NE(cancel, nullptr);
  // Cancel and not the opening button has the focus, so a stray Enter does not open the link.
  EXPECT_EQ(GetFocus(), cancel);
  EXPECT_EQ(control_text(cancel), L"Cancel");
  EXPECT_EQ(GetWindow(hwnd_, GW_CHILD), cancel);  // made first
  // Enter on "Cancel" cancels: before any session that ends the program.
  SendMessageW(hwnd_, WM_COMMAND, IDOK, 0);
  // session_opened is false after the reset, so cancelling destroys the main window itself.
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(HostCheckInProcess, ConfirmCancelAfterASessionOnlyHides) {
  UiState& state = ui_state();
  // The only difference in state from the test before; it turns the same cancel from ending the
  // program into hiding the window.
  state.session_opened = true;
  set_invite_mode(state, hwnd_, InviteMode{InviteConfirm{"https://rooms.example/#join=x", "rooms.example"}});
  SendMessageW(hwnd_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(state.invite_window);
}

// A window of the browser's class in this process, for the search.
HWND browser_like_window(const wchar_t* title) {
  // The class can be registered only once per process, so a static initializer does it on the
  // first call and later calls reuse the result.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Chrome_WidgetWin_1";
    return RegisterClassW(&window_class) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, L"Chrome_WidgetWin_1", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 150, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Three windows differ only in their titles, and just the first may be touched. The argument of
// focus_or_close_browser chooses the action: false restores the window, true asks it to close.
TEST_F(HostCheckInProcess, OpenBringsAMinimizedAppWindowBackAndQuitClosesOnlyAppWindows) {
  HWND app = browser_like_window(L"VantroChat \u2013 Lobby");
  HWND other = browser_like_window(L"Mail");
  HWND other_case = browser_like_window(L"VANTROCHAT");
  ASSERT_TRUE(app && other && other_case);
  // The windows are created hidden. Showing them minimized makes them visible to a search and
  // gives IsIconic something to tell apart.
  ShowWindow(app, SW_SHOWMINIMIZED);
  ShowWindow(other, SW_SHOWMINIMIZED);
  ShowWindow(other_case, SW_SHOWMINIMIZED);
  // The recorded browser is some other process: the search falls back.
  BROWSER_PID.store(GetCurrentProcessId() + 4);
  EXPECT_TRUE(focus_or_close_browser(false));
  EXPECT_FALSE(IsIconic(app));
  EXPECT_TRUE(IsIconic(other));
  // The title is compared with case, so the name in capitals does not match.
  EXPECT_TRUE(IsIconic(other_case));
  BROWSER_PID.store(GetCurrentProcessId());
  EXPECT_TRUE(focus_or_close_browser(true));
  MSG message;
  int closes = 0;
  // The close request is posted, so it waits in this thread's queue. Taking it out here counts it
  // without closing the window, and a message for either other window would fail the comparison.
  while (PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    EXPECT_EQ(message.hwnd, app);
    ++closes;
  }
  EXPECT_EQ(closes, 1);
  DestroyWindow(app);
  // The two remaining windows have the browser's class and belong to the recorded process, yet
  // without a matching title nothing is found.
  EXPECT_FALSE(focus_or_close_browser(true));
  DestroyWindow(other);
  DestroyWindow(other_case);
  // BROWSER_PID outlives the test, so it is set back to 0.
  BROWSER_PID.store(0);
}

TEST_F(HostCheckInProcess, TrayMenuMeasures) {
  MEASUREITEMSTRUCT item{};
  item.CtlType = ODT_MENU;
  // The handler picks the height by itemData: entry 2 is 9 pixels high, while 0, 1 and 3 below get
  // 36. It writes the result into the structure before SendMessageW returns.
  item.itemData = 2;
  SendMessageW(hwnd_, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.itemWidth, 200u);
  EXPECT_EQ(item.itemHeight, 9u);
  for (ULONG_PTR data : {0, 1, 3}) {
    item.itemData = data;
    SendMessageW(hwnd_, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.itemHeight, 36u);
  }
}

}  // namespace
}  // namespace vantro
