#pragma once

// The splash window "VantroChatSplash" shown while the remembered room's
// host is checked. UI thread only; splash_window_proc is declared with the
// main window's handlers (ui_handlers_win.hpp).

#include <windows.h>

namespace vantro {

inline constexpr int SPLASH_WIDTH = 400;
inline constexpr int SPLASH_HEIGHT = 280;

// A hidden, centred, rounded splash window, or null when it cannot be made.
HWND create_splash_window();
// Shows it and starts its 30 ms repaint.
void show_splash_window(HWND splash);

// The splash's painter, for paint_buffered.
void paint_splash(HWND splash, HDC dc);

}  // namespace vantro
