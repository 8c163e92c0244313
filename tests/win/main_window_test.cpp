#include "app/main_window_win.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "draw_canvas.hpp"
#include "start_support.hpp"
#include "base/ui_ids.hpp"
#include "launch/last_room.hpp"
#include "app/ui_handlers_win.hpp"
#include "app/ui_state_win.hpp"

namespace vantro {
namespace {

std::u16string u16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

// Handed-over texts that are no invite links end in a warning box; this
// answers the boxes of this process while it lives.
class WarningAnswerer {
 public:
  WarningAnswerer()
      : thread_([this] {
          while (!stop_) {
            HWND box = nullptr;
            while ((box = FindWindowExW(nullptr, box, L"#32770", L"VantroChat")) != nullptr) {
              DWORD pid = 0;
              GetWindowThreadProcessId(box, &pid);
              if (pid == GetCurrentProcessId()) PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(10);
          }
        }) {}
  ~WarningAnswerer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The main window procedure in this process, on this thread.
class MainWindowInProcess : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VantroChatMainWindowTest";
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(0, window_class.lpszClassName, L"test", WS_CAPTION | WS_SYSMENU, 0, 0, 480, 400, nullptr,
                            nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    reset_state();
  }
  void TearDown() override {
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    drain_quit();
    reset_state();
  }
  // What these tests change of the thread's state, back to its start.
  static void reset_state() {
    UiState& state = ui_state();
    state.session_opened = false;
    state.invite_window.reset();
    state.splash_window = nullptr;
    state.splash_shown_at.reset();
    state.tray_icon_added = false;
    while (state.forwarded_arguments.take_oldest()) {
    }
  }
  // Dispatches what is queued; true when WM_QUIT was among it.
  static bool drain_quit() {
    bool quit = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit = true;
      else DispatchMessageW(&message);
    }
    return quit;
  }
  LRESULT copy_data(ULONG_PTR tag, const std::u16string& text, DWORD bytes) {
    COPYDATASTRUCT copy{tag, bytes, const_cast<char16_t*>(text.data())};
    return SendMessageW(hwnd_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  HWND hwnd_ = nullptr;
};

TEST_F(MainWindowInProcess, HandOffIsQueuedThenHandledOnce) {
  WarningAnswerer answer_warnings;
  const std::u16string text = u"vantro://join/h\u00e9";
  EXPECT_EQ(copy_data(HANDOFF_TAG, text, static_cast<DWORD>(text.size() * 2)), 1);
  ASSERT_EQ(ui_state().forwarded_arguments.size(), 1u);
  EXPECT_FALSE(drain_quit());
  EXPECT_EQ(ui_state().forwarded_arguments.size(), 0u);
  // Refused: odd, too long, tag with other bits above it.
  const std::u16string big(8193, u'x');
  EXPECT_EQ(copy_data(HANDOFF_TAG, big, 16386), 0);
  EXPECT_EQ(copy_data(HANDOFF_TAG, big, 3), 0);
  EXPECT_EQ(copy_data(HANDOFF_TAG | (ULONG_PTR{1} << 32), text, 4), 0);
  EXPECT_EQ(copy_data(HANDOFF_TAG, big, 16384), 1);
  EXPECT_EQ(ui_state().forwarded_arguments.size(), 1u);
  drain_quit();
}

TEST_F(MainWindowInProcess, ForgedForwardMessageTouchesNothing) {
  // The message carries no pointer: whatever lParam says is ignored.
  EXPECT_EQ(SendMessageW(hwnd_, WM_APP_FORWARDED_ARGUMENT, 0, 0x1234), 0);
  EXPECT_EQ(ui_state().forwarded_arguments.size(), 0u);
  EXPECT_TRUE(IsWindow(hwnd_));
}

TEST_F(MainWindowInProcess, FixedAnswers) {
  EXPECT_EQ(SendMessageW(hwnd_, WM_ERASEBKGND, 0, 0), 1);
  MEASUREITEMSTRUCT measure{};
  measure.CtlType = ODT_MENU;
  EXPECT_EQ(SendMessageW(hwnd_, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), 1);
  HDC dc = GetDC(hwnd_);
  EXPECT_EQ(SendMessageW(hwnd_, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), 0),
            reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH)));
  const bool hc = high_contrast_on();
  EXPECT_EQ(GetBkColor(dc), hc ? GetSysColor(COLOR_WINDOW) : UiColors::field);
  EXPECT_EQ(GetTextColor(dc), hc ? GetSysColor(COLOR_WINDOWTEXT) : UiColors::text_strong);
  EXPECT_EQ(GetDCBrushColor(dc), GetBkColor(dc));
  ReleaseDC(hwnd_, dc);
  // "TaskbarCreated" adds no icon that was never added.
  ui_state().taskbar_created_msg = RegisterWindowMessageW(L"TaskbarCreated");
  EXPECT_EQ(SendMessageW(hwnd_, ui_state().taskbar_created_msg, 0, 0), 0);
  EXPECT_FALSE(ui_state().tray_icon_added);
}

TEST_F(MainWindowInProcess, CloseBeforeAnySessionEndsTheProgram) {
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_TRUE(drain_quit());
}

TEST_F(MainWindowInProcess, CloseAfterASessionOnlyHides) {
  ui_state().session_opened = true;
  ui_state().invite_window = InviteMode{InviteJoin{}};
  ShowWindow(hwnd_, SW_SHOW);
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_FALSE(ui_state().invite_window);
  EXPECT_FALSE(drain_quit());
}

// The order of the handle drops is tested natively (teardown_test).
TEST_F(MainWindowInProcess, DestroyTakesDownTheSplashAndTrayIcon) {
  HWND splash = CreateWindowExW(0, L"STATIC", L"splash", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(splash, nullptr);
  UiState& state = ui_state();
  state.splash_window = splash;
  state.splash_shown_at = std::chrono::steady_clock::now();
  state.tray_icon_added = true;
  state.invite_window = InviteMode{InviteJoin{}};
  DestroyWindow(hwnd_);
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_EQ(state.splash_window, nullptr);
  EXPECT_FALSE(state.splash_shown_at);
  EXPECT_FALSE(state.tray_icon_added);
  EXPECT_TRUE(state.invite_window);  // left alone
  EXPECT_TRUE(drain_quit());
}

// Draws one owner-drawn control of the invite window onto a canvas.
void draw_control(HWND hwnd, const test::Canvas& canvas, UINT id, UINT state, RECT rect) {
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = id;
  item.itemState = state;
  item.hDC = canvas.dc();
  item.rcItem = rect;
  EXPECT_EQ(SendMessageW(hwnd, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&item)), 1);
}

TEST_F(MainWindowInProcess, OwnerDrawnButtonsTakeTheirColours) {
  if (high_contrast_on()) GTEST_SKIP() << "system colours in use";
  struct Case {
    UINT id;
    UINT state;
    COLORREF face;
    COLORREF border;
  };
  const Case cases[] = {
      {100, 0, UiColors::lime, UiColors::lime},
      {100, ODS_SELECTED, UiColors::lime_pressed, UiColors::lime_pressed},
      {102, 0, UiColors::raised, UiColors::line},
      {102, ODS_SELECTED, UiColors::menu, UiColors::line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.state);
    test::Canvas canvas(120, 40);
    SetDCBrushColor(canvas.dc(), RGB(1, 2, 3));  // left over from elsewhere
    draw_control(hwnd_, canvas, c.id, c.state, RECT{0, 0, 120, 40});
    EXPECT_EQ(canvas.at(10, 20), c.face);
    EXPECT_EQ(canvas.at(60, 0), c.border);
    EXPECT_EQ(canvas.at(0, 0), UiColors::background);  // outside the rounded corner
  }
  // The focus ring: 2 px inset by 3, in the accent colour on the secondary
  // button and in the label colour on the primary one.
  test::Canvas secondary(120, 40);
  draw_control(hwnd_, secondary, 102, ODS_FOCUS, RECT{0, 0, 120, 40});
  EXPECT_EQ(secondary.at(60, 3), UiColors::accent);
  EXPECT_EQ(secondary.at(60, 1), UiColors::raised);
  test::Canvas primary(120, 40);
  draw_control(hwnd_, primary, 100, ODS_FOCUS, RECT{0, 0, 120, 40});
  EXPECT_EQ(primary.at(60, 3), UiColors::field);
}

TEST_F(MainWindowInProcess, OwnerDrawnCheckboxBox) {
  if (high_contrast_on()) GTEST_SKIP() << "system colours in use";
  if (is_link_handler()) GTEST_SKIP() << "this prefix already has the scheme registered";
  // Off: the 20 x 20 box at (left, top + 2) in field with a 1 px border.
  test::Canvas canvas(300, 30);
  draw_control(hwnd_, canvas, 103, 0, RECT{0, 0, 300, 24});
  EXPECT_EQ(canvas.at(10, 12), UiColors::field);
  EXPECT_EQ(canvas.at(10, 2), UiColors::field_border);
  EXPECT_EQ(canvas.at(10, 1), UiColors::background);
  EXPECT_EQ(canvas.at(25, 12), UiColors::background);  // between box and label
  test::Canvas focused(300, 30);
  draw_control(hwnd_, focused, 103, ODS_FOCUS, RECT{0, 0, 300, 24});
  EXPECT_EQ(focused.at(10, 2), UiColors::lime);
  EXPECT_EQ(focused.at(10, 12), UiColors::field);
}

// Saves a remembered room under another LOCALAPPDATA, so that a program
// started there opens it through the splash and leaves its main window
// hidden (without one, the first start shows the join page).
void remember_room_in(const std::wstring& local_app_data) {
  std::wstring own(32768, L'\0');
  own.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", own.data(), static_cast<DWORD>(own.size())));
  SetEnvironmentVariableW(L"LOCALAPPDATA", local_app_data.c_str());
  EXPECT_TRUE(save_last_room(LastRoom{"https://rooms.example", "Lobby", "abc", "", false}));
  SetEnvironmentVariableW(L"LOCALAPPDATA", own.c_str());
}

TEST(MainWindowProgram, HiddenWindowWithClassTitleAndPropertyEndsOnClose) {
  const std::wstring lad = test::fresh_local_app_data();
  remember_room_in(lad);
  test::Started program(lad, L"");
  ASSERT_TRUE(program.started());
  HWND hwnd = test::wait_main_window(test::id_for(lad), program.pid());
  ASSERT_NE(hwnd, nullptr);
  wchar_t class_name[64] = {};
  GetClassNameW(hwnd, class_name, 64);
  EXPECT_STREQ(class_name, L"VantroChatInviteWindow");
  EXPECT_EQ(test::window_text(hwnd), L"VantroChat v0.11.0");
  EXPECT_EQ(GetPropW(hwnd, (L"VantroChat.Instance." + utf8_to_wide(test::id_for(lad))).c_str()),
            reinterpret_cast<HANDLE>(1));
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.right - frame.left, 480);
  EXPECT_EQ(frame.bottom - frame.top, 400);

  // The real receiver from another process.
  const std::u16string text = u16(L"https://example.org/#i=1");
  EXPECT_EQ(test::send_copy_data(hwnd, HANDOFF_TAG, text.data(), static_cast<DWORD>(text.size() * 2)), 1);
  EXPECT_EQ(test::send_copy_data(hwnd, HANDOFF_TAG, text.data(), 5), 0);
  EXPECT_EQ(test::send_copy_data(hwnd, 0x434E5456, text.data(), 4), 0);
  PostMessageW(hwnd, WM_APP_FORWARDED_ARGUMENT, 0, 0x10);  // forged: must not crash it
  EXPECT_EQ(test::send_copy_data(hwnd, HANDOFF_TAG, nullptr, 0), 1);

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.wait_exit(5000), 0u);
}

}  // namespace
}  // namespace vantro
