// TEMPORARY: do-nothing stand-ins for operations other modules build, so
// that the main window and the start-up link and run today. Whoever lands the
// real operation deletes just its function from this file.

#include "app/ui_handlers_win.hpp"

namespace vantro {

void set_invite_mode(UiState& state, HWND hwnd, std::optional<InviteMode> mode) {
  // Only what the close box needs until the invite window exists.
  state.invite_window = std::move(mode);
  if (!state.invite_window) ShowWindow(hwnd, SW_HIDE);
}

void paint_invite_window(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  SetDCBrushColor(dc, UiColors::background);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

std::string invite_control_text(UiState&, int) { return {}; }

std::optional<int> focused_button(HWND) { return std::nullopt; }

void open_typed_link(UiState&, HWND) {}

std::optional<std::string> open_confirmed_invite(UiState&, HWND, std::string_view) { return std::nullopt; }

void cancel_invite(UiState&, HWND) {}

void on_host_checked(UiState&, HWND, std::uint64_t, bool) {}

void retry_host_check(UiState&, HWND) {}

void open_pending_room(UiState&, HWND) {}

void open_room_with_splash(UiState&, HWND, LastRoom) {}

LRESULT CALLBACK splash_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void add_tray_icon(UiState&, HWND) {}

void show_app(UiState&, HWND) {}

void on_tray_message(UiState&, HWND, WPARAM, LPARAM) {}

void measure_tray_menu_item(UiState&, HWND, MEASUREITEMSTRUCT&) {}

void draw_tray_menu_item(UiState&, HWND, const DRAWITEMSTRUCT&) {}

}  // namespace vantro
