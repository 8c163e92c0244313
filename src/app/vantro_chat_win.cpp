/*
 * Decides whether this process becomes the running instance, then creates the main window and
 * pumps messages until quit. A named mutex picks the owner; a start that cannot get it sends its
 * argument by WM_COPYDATA to the window marked with the instance's property. Mutex and property
 * names both contain the instance id, so starts with different ids do not meet. The owner
 * registers both window classes, creates and marks the window, publishes it together with the key
 * request sender, and only then opens its own argument.
 */
#include "app/vantro_chat_win.hpp"

#include <windows.h>
#include <dwmapi.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/handoff.hpp"
#include "launch/instance.hpp"
#include "app/main_window_win.hpp"
#include "app/ui_draw_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/ui_ids.hpp"
#include "app/ui_state_win.hpp"
#include "base/utf.hpp"

namespace vantro {

namespace {

constexpr DWORD DWM_USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD DWM_CAPTION_COLOR = 35;
constexpr DWORD DWM_TEXT_COLOR = 36;
constexpr WORD PROGRAM_ICON = 1;

// Widens byte by byte, which is right for ASCII only; a multi-byte UTF-8 character would turn into
// several wrong ones.
std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// The marking of the window and the search for it both take the name from here, so they cannot
// drift apart.
std::wstring instance_property_name(std::string_view id) { return L"VantroChat.Instance." + widen_ascii(id); }

// The first argument after the program path, split by the C runtime's rules.
std::optional<std::wstring> launch_argument() {
  // The C runtime leaves __wargv null when the program starts through a narrow entry point, hence
  // the null check.
  if (__argc < 2 || __wargv == nullptr || __wargv[1] == nullptr) return std::nullopt;
  return std::wstring(__wargv[1]);
}

// LR_SHARED leaves the icon's ownership with the system, so no caller may destroy the handle.
HICON program_icon(HINSTANCE instance, int width, int height) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(PROGRAM_ICON), IMAGE_ICON, width, height, LR_SHARED));
}

bool register_window_class(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class{};
  window_class.style = 0;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = program_icon(instance, 64, 64);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = name;
  return RegisterClassW(&window_class) != 0;
}

void dress_main_window(HWND hwnd, HINSTANCE instance, std::string_view id) {
  // Results are ignored: a missing icon or title colour harms nothing.
  SetPropW(hwnd, instance_property_name(id).c_str(), reinterpret_cast<HANDLE>(1));
  const int small = GetSystemMetrics(SM_CXSMICON);
  const int big = GetSystemMetrics(SM_CXICON);
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(program_icon(instance, small, small)));
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(program_icon(instance, big, big)));
  if (high_contrast_on()) return;  // the title bar keeps the system's colours
  const BOOL dark = TRUE;
  const COLORREF caption = RGB(19, 12, 36);
  const COLORREF text = RGB(245, 242, 255);
  // On a Windows that does not know one of these attributes the call just returns an error and the
  // title bar keeps its look.
  DwmSetWindowAttribute(hwnd, DWM_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
  DwmSetWindowAttribute(hwnd, DWM_CAPTION_COLOR, &caption, sizeof caption);
  DwmSetWindowAttribute(hwnd, DWM_TEXT_COLOR, &text, sizeof text);
}

enum class Wait { owner, handed, busy };

// The single-instance wait: own the mutex, or hand the text to the owner.
Wait wait_for_instance(HANDLE mutex, std::wstring_view text, std::string_view id) {
  // The deadline is checked only after a failed attempt, so at least one hand-off is always tried.
  // A send that blocks can carry the wait past the deadline by up to its own timeout.
  const auto deadline = std::chrono::steady_clock::now() + HANDOFF_DEADLINE;
  for (;;) {
    // A zero timeout only polls, so each pass tries both ways out: the owner may have ended, which
    // frees the mutex, or may by now have a marked window that takes the text.
    const DWORD wait = WaitForSingleObject(mutex, 0);
    // An abandoned mutex means the previous owner ended: this start takes over.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return Wait::owner;
    if (hand_off_argument(text, id)) return Wait::handed;
    if (std::chrono::steady_clock::now() > deadline) return Wait::busy;
    Sleep(static_cast<DWORD>(HANDOFF_RETRY_INTERVAL.count()));
  }
}

}  // namespace

bool hand_off_argument(std::wstring_view text, std::string_view id) {
  const std::wstring property = instance_property_name(id);
  HWND target = nullptr;
  // Windows of other instances share the class name, so the property decides. Passing the last
  // candidate makes the search go on behind it.
  for (HWND candidate = FindWindowExW(nullptr, nullptr, MAIN_WINDOW_CLASS, nullptr); candidate != nullptr;
       candidate = FindWindowExW(nullptr, candidate, MAIN_WINDOW_CLASS, nullptr)) {
    if (GetPropW(candidate, property.c_str()) != nullptr) {
      target = candidate;
      break;
    }
  }
  if (target == nullptr) return false;
  // The units as they are, without a terminating zero.
  COPYDATASTRUCT data{};
  data.dwData = HANDOFF_TAG;
  // The size is in bytes, not units: a text of 12 units gives 24.
  data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  data.lpData = text.empty() ? nullptr : const_cast<wchar_t*>(text.data());
  // Passes on this process's right to set the foreground window. It comes before the send, so the
  // receiver already has it while handling the message.
  AllowSetForegroundWindow(ASFW_ANY);
  DWORD_PTR answer = 0;
  // WM_COPYDATA must be sent, not posted, because the text has to stay valid until the receiver is
  // done. The timeout keeps a hung receiver from blocking this start.
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                           HANDOFF_SEND_TIMEOUT_MS, &answer);
  // A zero result means failure or timeout; otherwise the receiver must also have answered 1, so a
  // refusal counts as not handed over.
  return sent != 0 && answer == 1;
}

int run_vantro_chat() {
  const std::optional<std::wstring> argument = launch_argument();
  const std::string id = instance_id();
  // The Local prefix limits the mutex to the current logon session, so the same id in another
  // session has its own.
  const std::wstring mutex_name = L"Local\\VantroChat.Launcher." + widen_ascii(id);
  // Without an argument the view is empty, and a second plain start still sends that empty text to
  // the running instance.
  const std::wstring_view handed_text = argument ? std::wstring_view(*argument) : std::wstring_view();

  // The owned mutex stays open until the process ends; Windows then abandons
  // it and a waiting start acquires it.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex != nullptr) {
    switch (wait_for_instance(mutex, handed_text, id)) {
      case Wait::owner:
        break;
      case Wait::handed:
        CloseHandle(mutex);
        return 0;
      case Wait::busy:
        CloseHandle(mutex);
        show_warning(nullptr, "VantroChat is busy. Try again in a moment.");
        return 0;
    }
  } else if (hand_off_argument(handed_text, id)) {
    return 0;  // without a mutex: one attempt, then run unprotected
  }

  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_window_class(instance, MAIN_WINDOW_CLASS, main_window_proc)) {
    show_warning(nullptr, "Could not open VantroChat.");
    return 0;
  }
  if (!register_window_class(instance, SPLASH_WINDOW_CLASS, splash_window_proc)) {
    UnregisterClassW(MAIN_WINDOW_CLASS, instance);
    show_warning(nullptr, "Could not open VantroChat.");
    return 0;
  }
  UiState& state = ui_state();
  // Explorer broadcasts this message when it creates the taskbar anew, which is when tray icons
  // have to be added again.
  state.taskbar_created_msg = RegisterWindowMessageW(L"TaskbarCreated");

  // There is no WS_VISIBLE, so the window starts hidden. 480 x 400 is the outer size, caption and
  // borders included.
  HWND hwnd = CreateWindowExW(0, MAIN_WINDOW_CLASS, MAIN_WINDOW_TITLE,
                              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, 0, 480, 400, nullptr,
                              nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    UnregisterClassW(MAIN_WINDOW_CLASS, instance);
    UnregisterClassW(SPLASH_WINDOW_CLASS, instance);
    return 0;
  }
  dress_main_window(hwnd, instance, id);

  auto [sender, receiver] = make_channel<KeyRequest>();
  // The receiver is stored before the sender is published, so the UI thread already holds its end
  // when the first request can arrive.
  state.key_requests = std::move(receiver);
  (void)publish_main_window(hwnd, std::move(sender));

  // Only now, with MAIN_WINDOW set, may servers start.
  std::optional<std::string> argument_text;
  if (argument) argument_text = wide_to_utf8(*argument);
  open_launch_argument(state, hwnd, std::move(argument_text));

  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error; a plain truth test would take -1 for a message and keep
    // looping.
    if (got == 0 || got == -1) break;
    // Tab between the invite window's controls; Enter and Escape become
    // IDOK and IDCANCEL.
    if (IsDialogMessageW(hwnd, &message)) continue;
    // Messages that IsDialogMessageW took are already processed; dispatching them here too would
    // handle them twice.
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // UnregisterClassW fails while a window of the class exists, so this has to wait until the loop
  // has ended.
  UnregisterClassW(MAIN_WINDOW_CLASS, instance);
  UnregisterClassW(SPLASH_WINDOW_CLASS, instance);
  return 0;
}

}  // namespace vantro
