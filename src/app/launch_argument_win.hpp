#pragma once

#include <windows.h>

#include "app/ui_state_win.hpp"

namespace vantro {

// Reopens the remembered room (through the splash and host check) or shows
// the invite window: Join, with the signed-out note after a sign-out. Used
// by open_launch_argument without an argument, by show_app and by the
// tray's "Shortcuts…" when no page is open. UI thread only.
void open_last_room_or_join(UiState& state, HWND hwnd);

// open_launch_argument is declared with the main window's other handlers
// (ui_handlers_win.hpp).

}  // namespace vantro
