#pragma once

// The main window: hidden at start, the invite window when shown, owner of
// every hot key and timer, and the one place where other threads and other
// processes reach the UI thread.

#include <windows.h>

#include "app/ui_state_win.hpp"

namespace vantro {

inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"VantroChatInviteWindow";
inline constexpr wchar_t SPLASH_WINDOW_CLASS[] = L"VantroChatSplash";
inline constexpr wchar_t MAIN_WINDOW_TITLE[] = L"VantroChat v0.11.0";

// The window procedure of MAIN_WINDOW_CLASS. UI thread only.
LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// MAIN_WINDOW: the main window and the sending end of the KeyRequest
// channel, published together once by the start-up and never cleared.
struct MainWindowHandle {
  HWND hwnd = nullptr;
  KeyRequestSender key_requests;
};

// Any thread: none until published. A reader that sees it sees both values.
const MainWindowHandle* main_window() noexcept;

// UI thread, once: false (and the sender dropped) when already published.
bool publish_main_window(HWND hwnd, KeyRequestSender key_requests);

}  // namespace vantro
