#pragma once

// Operations of other modules that the main window procedure and the
// start-up call. All run on the UI thread and take the thread's UiState and
// the main window. Texts are UTF-8 std::string (a hand-off's unpaired
// surrogates are already U+FFFD).

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_state_win.hpp"

namespace vantro {

// --- Invite links and the link scheme ---
// The launch argument (none: no argument) or a non-empty handed-over text.
void open_launch_argument(UiState& state, HWND hwnd, std::optional<std::string> argument);
// A click on ID_LINK_CHECKBOX, whatever the notification.
void toggle_link_handler(UiState& state, HWND hwnd);
// Whether the vantro:// open command names this program; asked at every paint.
bool is_link_handler();

// --- Invite window ---
void set_invite_mode(UiState& state, HWND hwnd, std::optional<InviteMode> mode);
// The painter of the main window's WM_PAINT.
void paint_invite_window(HWND hwnd, HDC dc);
// The text of control `id` for the stored mode.
std::string invite_control_text(UiState& state, int id);
// ID_PRIMARY_BUTTON or ID_SECONDARY_BUTTON, whichever has the keyboard focus.
std::optional<int> focused_button(HWND hwnd);
void open_typed_link(UiState& state, HWND hwnd);
// An error text to show, or none.
std::optional<std::string> open_confirmed_invite(UiState& state, HWND hwnd, std::string_view invite);
// Hides the window after a session, else destroys the main window.
void cancel_invite(UiState& state, HWND hwnd);

// --- Host check and splash ---
void on_host_checked(UiState& state, HWND hwnd, std::uint64_t generation, bool healthy);
void retry_host_check(UiState& state, HWND hwnd);
void open_pending_room(UiState& state, HWND hwnd);
// Shows the splash and checks the room host before opening the room.
void open_room_with_splash(UiState& state, HWND hwnd, LastRoom room);
// The user has moved on (the web app opened, the retry page left): a
// running check's answer, a pending open and the retries are dropped.
void end_host_check_flow(UiState& state, HWND hwnd);
// The window procedure of "VantroChatSplash".
LRESULT CALLBACK splash_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// --- Tray icon ---
// Adds the icon unless tray_icon_added.
void add_tray_icon(UiState& state, HWND hwnd);
void show_app(UiState& state, HWND hwnd);
// WM_APP_TRAY: lParam's low word is the mouse message.
void on_tray_message(UiState& state, HWND hwnd, WPARAM wparam, LPARAM lparam);
// WM_MEASUREITEM and WM_DRAWITEM of the owner-drawn tray menu (ODT_MENU).
void measure_tray_menu_item(UiState& state, HWND hwnd, MEASUREITEMSTRUCT& item);
void draw_tray_menu_item(UiState& state, HWND hwnd, const DRAWITEMSTRUCT& item);

// --- Idle exit ---
void on_page_count(UiState& state, HWND hwnd);
void check_exit(UiState& state, HWND hwnd);

// --- Clutch, Whisper and Echo hot keys ---
// Each is called only while its binding's slot is not empty.
void press_clutch(UiState& state, HWND hwnd);
void sample_whisper(UiState& state, HWND hwnd);
void count_echo_press(UiState& state, HWND hwnd);
void on_clutch_timer(UiState& state, HWND hwnd);
void on_whisper_timer(UiState& state, HWND hwnd);

// --- Voice keys ---
// `id` is the WM_HOTKEY wParam, the id of the mute or the deafen key.
void count_voice_hot_key(UiState& state, int id);
void apply_ptt_keys(UiState& state, HWND hwnd);
void on_ptt_timer(UiState& state, HWND hwnd);
// The tray's "Shortcuts…" while a page is open: the page is told to show
// its shortcut settings.
void signal_open_shortcuts(UiState& state);

// --- Key command bridge ---
// Drains key_requests and answers each request.
void handle_key_requests(UiState& state, HWND hwnd);

}  // namespace vantro
