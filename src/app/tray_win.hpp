#pragma once

// The tray icon, its owner-drawn menu and the app's browser windows. The
// handlers the main window calls are declared with its other handlers
// (ui_handlers_win.hpp). UI thread only.

#include <windows.h>

namespace vantro {

inline constexpr wchar_t TRAY_TIP[] = L"VantroChat 0.11.0";

// close false: brings the first found app browser window to the front
// (restored when minimized); true: posts WM_CLOSE to every found one.
// Whether any was found.
bool focus_or_close_browser(bool close);

}  // namespace vantro
