/*
 * Puts the program's icon in the notification area, runs the menu behind it, and finds the browser
 * windows that menu acts on. A click arrives at on_tray_message, which builds a fresh owner-drawn
 * menu, waits for a choice and dispatches it; while the menu is up, Windows asks for row sizes and
 * painting through measure_tray_menu_item and draw_tray_menu_item, matched by item data. Open and
 * Shortcuts either focus a browser window or fall back to the remembered room, depending on
 * OPEN_PAGES. Quit posts close requests to the browser windows before destroying the main window.
 */
#include "app/tray_win.hpp"

#include <shellapi.h>

#include <array>
#include <string_view>
#include <vector>

#include "app/browser_windows.hpp"
#include "app/launch_argument_win.hpp"
#include "app/ui_gdi_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/environment.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"
#include "browser_launch/browser_record.hpp"
#include "url/unicode.hpp"
#include "zero_metrics/metrics_sampler.hpp"
#include "zero_metrics/process_command_line_win.hpp"

namespace vantro {
namespace {

constexpr WORD PROGRAM_ICON = 1;

// Item data of the menu rows; the divider is row 2.
constexpr ULONG_PTR ROW_OPEN = 0;
constexpr ULONG_PTR ROW_SHORTCUTS = 1;
constexpr ULONG_PTR ROW_DIVIDER = 2;
constexpr ULONG_PTR ROW_QUIT = 3;

struct TrayRow {
  UINT command;
  ULONG_PTR data;
  UINT flags;
};
// Menu order is array order. The divider's command 0 is also what TrackPopupMenu returns for a
// dismissed menu, so neither can start an action.
constexpr std::array<TrayRow, 4> TRAY_ROWS{{
    {static_cast<UINT>(ID_TRAY_OPEN), ROW_OPEN, MF_OWNERDRAW},
    {static_cast<UINT>(ID_TRAY_SHORTCUTS), ROW_SHORTCUTS, MF_OWNERDRAW},
    {0, ROW_DIVIDER, MF_OWNERDRAW | MF_DISABLED},
    {static_cast<UINT>(ID_TRAY_QUIT), ROW_QUIT, MF_OWNERDRAW},
}};

std::string_view row_text(ULONG_PTR data) {
  if (data == ROW_OPEN) return "Open VantroChat";
  if (data == ROW_SHORTCUTS) return "Shortcuts\u2026";
  return "Quit";
}

// LR_SHARED leaves the icon owned by the system: callers must not destroy it, and loading it again
// at each paint leaks nothing.
HICON program_icon(int width, int height) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(PROGRAM_ICON), IMAGE_ICON, width, height, LR_SHARED));
}

// A failed read returns 0 and gives an empty string; longer text is cut to buffer_units - 1 units
// plus the terminator. The cast relies on wchar_t being 16 bits on Windows.
std::u16string window_units(int (*read)(HWND, LPWSTR, int), HWND hwnd, std::size_t buffer_units) {
  std::vector<wchar_t> buffer(buffer_units, L'\0');
  const int length = read(hwnd, buffer.data(), static_cast<int>(buffer.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::size_t>(std::max(length, 0)));
}

// Plain wrappers, because the Windows functions are __stdcall and on 32-bit x86 would not fit the
// pointer type window_units takes.
int class_name_of(HWND hwnd, LPWSTR buffer, int units) { return GetClassNameW(hwnd, buffer, units); }
int title_of(HWND hwnd, LPWSTR buffer, int units) { return GetWindowTextW(hwnd, buffer, units); }

// The EnumWindows callback: every top-level window as a candidate.
BOOL CALLBACK find_browser_window(HWND hwnd, LPARAM context) {
  auto& seen = *reinterpret_cast<std::vector<WindowCandidate>*>(context);
  WindowCandidate window;
  window.handle = reinterpret_cast<std::uintptr_t>(hwnd);
  window.visible = IsWindowVisible(hwnd) != FALSE;
  // Hidden windows are recorded with their handle only, sparing the text and process queries.
  if (window.visible) {
    window.class_name = window_units(class_name_of, hwnd, WINDOW_CLASS_BUFFER_UNITS);
    window.title = window_units(title_of, hwnd, WINDOW_TITLE_BUFFER_UNITS);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    window.pid = pid;
  }
  seen.push_back(std::move(window));
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

std::vector<WindowCandidate> top_level_windows() {
  std::vector<WindowCandidate> seen;
  EnumWindows(find_browser_window, reinterpret_cast<LPARAM>(&seen));
  return seen;
}

void open_shortcuts(UiState& state, HWND hwnd) {
  if (OPEN_PAGES.load() != 0) {
    signal_open_shortcuts(state);
    (void)focus_or_close_browser(false);
    return;
  }
  // Consumed by the next reopening of the remembered room, whenever it comes.
  state.open_shortcuts_pending = true;
  open_last_room_or_join(state, hwnd);
}

// Whether the process runs on the program's own browser profile: its
// command line names that folder after "--user-data-dir=".
bool on_own_browser_profile(const std::optional<std::string>& profile, std::uint32_t pid) {
  // Without a known profile folder, or when the command line cannot be read, the process counts as
  // foreign.
  if (!profile) return false;
  const std::optional<std::string> line = process_command_line(pid);
  return line && names_profile(to_lower_full(std::string_view(*line)), *profile);
}

}  // namespace

bool focus_or_close_browser(bool close) {
  const std::uint32_t recorded = BROWSER_PID.load();
  if (!close) {
    const std::vector<std::uintptr_t> found = find_app_browser_windows(top_level_windows, recorded);
    if (found.empty()) return false;
    HWND first = reinterpret_cast<HWND>(found.front());
    if (IsIconic(first)) ShowWindow(first, SW_RESTORE);
    SetForegroundWindow(first);
    return true;
  }
  // Only closing needs the profile: it hands the search a check that ties a process to this
  // program's own browser folder, while focusing goes by the recorded pid alone.
  const std::optional<std::filesystem::path> data_folder = data_folder_from(environment_variable(L"LOCALAPPDATA"));
  std::optional<std::string> profile;
  if (data_folder) profile = browser_profile_text(*data_folder);
  const std::vector<std::uintptr_t> found = find_app_browser_windows_to_close(
      top_level_windows, recorded, [&](std::uint32_t pid) { return on_own_browser_profile(profile, pid); });
  // Posted, not sent, so a browser that is slow to answer cannot hold up the UI thread.
  for (std::uintptr_t window : found) PostMessageW(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0);
  return !found.empty();
}

void add_tray_icon(UiState& state, HWND hwnd) {
  if (state.tray_icon_added) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_APP_TRAY;
  data.hIcon = program_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
  // The structure was zeroed and the copy stops one unit short, so the tip stays terminated at any
  // length.
  wcsncpy(data.szTip, TRAY_TIP, ARRAYSIZE(data.szTip) - 1);
  Shell_NotifyIconW(NIM_ADD, &data);
  // Also after a failed add (no taskbar yet): "TaskbarCreated" adds it then.
  state.tray_icon_added = true;
}

void show_app(UiState& state, HWND hwnd) {
  if (state.invite_window) {
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    return;
  }
  // The browser is searched only when a page is open; with no page, or no window found, the
  // remembered room or the Join page opens instead.
  if (OPEN_PAGES.load() == 0 || !focus_or_close_browser(false)) open_last_room_or_join(state, hwnd);
}

void on_tray_message(UiState& state, HWND hwnd, WPARAM, LPARAM lparam) {
  const UINT mouse = LOWORD(lparam);
  if (mouse != WM_LBUTTONUP && mouse != WM_RBUTTONUP) return;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (const TrayRow& row : TRAY_ROWS) {
    AppendMenuW(menu, row.flags, row.command, reinterpret_cast<LPCWSTR>(row.data));
  }
  // Declared outside the branch because the menu keeps using the brush until DestroyMenu. The
  // system brush of the high-contrast branch is not ours to delete, so it never goes in here.
  GdiObject<HBRUSH> own_brush;
  MENUINFO info{};
  info.cbSize = sizeof info;
  info.fMask = MIM_BACKGROUND;
  if (high_contrast_on()) {
    info.hbrBack = GetSysColorBrush(COLOR_MENU);
  } else {
    own_brush = GdiObject<HBRUSH>(CreateSolidBrush(UiColors::menu));
    info.hbrBack = own_brush.get();
  }
  SetMenuInfo(menu, &info);
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(hwnd);
  const int command = static_cast<int>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, hwnd, nullptr));
  // The null message makes the menu's window let go of the foreground.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  own_brush.reset();
  switch (command) {
    case ID_TRAY_OPEN:
      show_app(state, hwnd);
      break;
    case ID_TRAY_SHORTCUTS:
      open_shortcuts(state, hwnd);
      break;
    case ID_TRAY_QUIT:
      (void)focus_or_close_browser(true);
      // Comes last, since destroying the window runs the teardown that drops the session's servers
      // and hot keys.
      DestroyWindow(hwnd);
      break;
    default:
      break;
  }
}

void measure_tray_menu_item(UiState&, HWND, MEASUREITEMSTRUCT& item) {
  item.itemWidth = 200;
  // The divider's 9 pixels are 4 above, a 1-pixel line and 4 below; the drawing code depends on
  // these heights.
  item.itemHeight = item.itemData == ROW_DIVIDER ? 9 : 36;
}

void draw_tray_menu_item(UiState&, HWND, const DRAWITEMSTRUCT& item) {
  const bool hc = high_contrast_on();
  // The divider is the row with item ID 0, so it never shows a highlight.
  const bool highlighted = (item.itemState & ODS_SELECTED) != 0 && item.itemID != 0;
  COLORREF background, text;
  if (hc) {
    background = GetSysColor(highlighted ? COLOR_HIGHLIGHT : COLOR_MENU);
    text = GetSysColor(highlighted ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
  } else {
    background = highlighted ? UiColors::raised : UiColors::menu;
    text = UiColors::text_strong;
  }
  const COLORREF divider = hc ? text : UiColors::line;
  const RECT& r = item.rcItem;
  fill_solid(item.hDC, r, background);
  if (item.itemData == ROW_DIVIDER) {
    fill_solid(item.hDC, RECT{r.left + 8, r.top + 4, r.right - 8, r.top + 5}, divider);
    return;
  }
  if (item.itemData == ROW_OPEN) {
    DrawIconEx(item.hDC, r.left + 10, r.top + 10, program_icon(16, 16), 16, 16, 0, nullptr, DI_NORMAL);
  }
  RECT label = r;
  // The icon column: 10 pixels of margin, 16 of icon and 10 of gap. Rows without an icon keep the
  // same indent, so the labels line up.
  label.left += 36;
  const UiFonts& fonts = ui_fonts_get();
  draw_text(item.hDC, row_text(item.itemData), label, item.itemData == ROW_OPEN ? fonts.body_bold : fonts.body, text,
            DT_VCENTER | DT_SINGLELINE);
}

}  // namespace vantro
