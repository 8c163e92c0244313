// The invite window: the main window while it shows a page (join, confirm,
// retry). The pages' measures and key rules are invite_layout.hpp's; this
// file makes the controls, paints the page and runs the button actions.
// UI thread only.

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "app/invite_layout.hpp"
#include "app/link_scheme_win.hpp"
#include "app/open_web_app_win.hpp"
#include "app/ui_gdi_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"
#include "launch/invite.hpp"

namespace vantro {
namespace {

// Stands for an empty, overlong or malformed link box, where typed_link gives no text; a link that
// can be read but not parsed shows the parser's own message.
constexpr const char* PASTE_FULL = "Paste the full HTTPS invite link from your VantroChat host.";
// Counted in UTF-16 units, without the terminator: 4096 units are still read, 4097 are refused
// before any buffer is made.
constexpr int MAX_TYPED_LINK_UNITS = 4096;

// The setup's uninstaller lies beside the program; a copy whose own path
// cannot be found counts as portable.
bool installed_copy() {
  auto path = executable_path();
  if (!path) return false;
  std::error_code error;
  const std::filesystem::path uninstaller =
      std::filesystem::path(utf8_to_wide(*path)).parent_path() / L"unins000.exe";
  // The error_code overload does not throw; a folder that cannot be read gives false, so the copy
  // counts as portable.
  return std::filesystem::is_regular_file(uninstaller, error);
}

RECT to_rect(const InviteRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// Makes one child control with its text and font. For a child window the menu parameter carries
// the control id, which GetDlgItem and WM_COMMAND rely on later. Returns null when Windows refuses
// the control, and callers then leave it out of the focus choice.
HWND create_invite_control(UiState& state, HWND hwnd, const wchar_t* window_class, int id, const InviteRect& rect,
                           DWORD extra_style) {
  const std::wstring text = utf8_to_wide(invite_control_text(state, id));
  HWND control = CreateWindowExW(0, window_class, text.c_str(), extra_style | WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                 rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  // A new control starts with the old system font until it is told otherwise.
  if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ui_fonts_get().body), TRUE);
  return control;
}

void destroy_children(HWND hwnd) {
  HWND child = GetWindow(hwnd, GW_CHILD);
  while (child != nullptr) {
    // The sibling is fetched first, because a destroyed window can no longer be asked for its
    // neighbour.
    HWND next = GetWindow(child, GW_HWNDNEXT);
    DestroyWindow(child);
    child = next;
  }
}

// The text of the link box, or none when it is empty, too long or not
// valid UTF-16.
std::optional<std::string> typed_link(HWND hwnd) {
  HWND edit = GetDlgItem(hwnd, ID_LINK_EDIT);
  const int length = edit != nullptr ? GetWindowTextLengthW(edit) : 0;
  if (length <= 0 || length > MAX_TYPED_LINK_UNITS) return std::nullopt;
  // One unit more than the text, since GetWindowTextW also writes a terminator; the resize below
  // cuts the string to what was really copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int read = GetWindowTextW(edit, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(read, 0)));
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    // A high surrogate followed by a low one is a single character, so both units are stepped
    // over: D83D DE00 passes, while D83D at the end of the text or DE00 alone ends in the refusal
    // below.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  if (text.empty()) return std::nullopt;
  return wide_to_utf8(text);
}

struct PageColors {
  bool hc;
  COLORREF background, field, text, text_strong, accent, warning, offline, field_border;
};

// In high contrast the whole page uses just the system's window and window text colours, so
// warnings and accents differ by wording alone. The hc flag travels along because the focused link
// box picks its outline by it.
PageColors page_colors() {
  const bool hc = high_contrast_on();
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
  if (hc) return PageColors{true, window, window, ink, ink, ink, ink, ink, ink};
  return PageColors{false,           UiColors::background, UiColors::field,   UiColors::text,
                    UiColors::text_strong, UiColors::accent,     UiColors::warning, UiColors::offline,
                    UiColors::field_border};
}

// Locals are destroyed in reverse order, so pen_in goes before the pen it refers to; GDI must not
// delete a pen that is still selected into a device context. The stock brush needs no deletion and
// takes its colour from the context.
void round_box(HDC dc, const RECT& r, int pen_width, COLORREF pen_color, COLORREF fill_color) {
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, pen_width, pen_color));
  Selection pen_in(dc, pen.get());
  Selection brush_in(dc, GetStockObject(DC_BRUSH));
  SetDCBrushColor(dc, fill_color);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 8, 8);
}

void words(HDC dc, std::string_view text, RECT r, HFONT font, COLORREF color) {
  draw_text(dc, text, r, font, color, DT_WORDBREAK);
}

void paint_join(HDC dc, const InviteJoin& join, const PageColors& c, const UiFonts& f) {
  // The signed-out note takes the top of the page and pushes the rest down by 28: the title's top
  // moves from 96 to 124. The controls are placed by invite_layout, so its rectangles have to
  // agree with these offsets.
  const int d = join.signed_out ? 28 : 0;
  if (join.signed_out) words(dc, "You signed out.", RECT{32, 24, 448, 44}, f.body_bold, c.text);
  draw_small_logo(dc, d);
  words(dc, "Join a room", RECT{32, 96 + d, 448, 124 + d}, f.title, c.text_strong);
  words(dc, "Paste the invite link a friend sent you.", RECT{32, 128 + d, 448, 148 + d}, f.body, c.text);
  words(dc, "Room or invite link", RECT{32, 168 + d, 448, 188 + d}, f.body, c.text_strong);
  words(dc, "Invite links open here directly next time. Shortcuts are in Settings > Shortcuts.",
        RECT{32, 308 + d, 448, 348 + d}, f.body, c.accent);
}

void paint_retry(HDC dc, const InviteRetry& retry, const PageColors& c, const UiFonts& f) {
  draw_small_logo(dc, 0);
  words(dc, "Can\u2019t reach " + room_display_name(retry.room), RECT{32, 96, 448, 124}, f.title, c.text_strong);
  {
    // The null pen leaves the dot without an outline. The inner scope ends both selections before
    // more text is drawn.
    Selection pen_in(dc, GetStockObject(NULL_PEN));
    Selection brush_in(dc, GetStockObject(DC_BRUSH));
    SetDCBrushColor(dc, c.offline);
    Ellipse(dc, 32, 134, 41, 143);
  }
  words(dc, "Host offline or its address changed. Paste a fresh invite.", RECT{48, 128, 448, 148}, f.body,
        c.warning);
  words(dc, "Fresh invite link", RECT{32, 220, 448, 240}, f.body, c.text_strong);
  words(dc, "Retrying every 10 s while this window is open.", RECT{32, 360, 448, 380}, f.body, c.text);
}

void paint_confirm(HDC dc, const InviteConfirm& confirm, const PageColors& c, const UiFonts& f) {
  words(dc, "Open this invite?", RECT{32, 32, 448, 60}, f.title, c.text_strong);
  words(dc, "A link asked VantroChat to open a room at", RECT{32, 66, 448, 86}, f.body, c.text);
  round_box(dc, RECT{32, 92, 448, 132}, 1, c.field_border, c.field);
  // One line, centred vertically in the box with 12 px of padding at each side; a host wider than
  // 392 px ends in an ellipsis instead of wrapping out of the box.
  draw_text(dc, confirm.host, RECT{44, 92, 436, 132}, f.mono, c.text_strong,
            DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  words(dc, "Only open invites from friends you trust.", RECT{32, 148, 448, 168}, f.body, c.text);
}

}  // namespace

// Looks the text up in the stored page, both when a control is created and when an owner-drawn
// button is painted, so state.invite_window has to be set before either happens.
std::string invite_control_text(UiState& state, int id) {
  return std::string(invite_control_text_for(state.invite_window, id));
}

void set_invite_mode(UiState& state, HWND hwnd, std::optional<InviteMode> mode) {
  destroy_children(hwnd);
  const bool retry = mode && std::holds_alternative<InviteRetry>(*mode);
  const bool was_retry = state.invite_window && std::holds_alternative<InviteRetry>(*state.invite_window);
  // The 10 s retries live only while the retry page is up, and a retry's
  // answer is for that page alone: leaving it ends the check.
  if (!retry) KillTimer(hwnd, TIMER_INVITE_RETRY);
  if (was_retry && !retry) end_host_check_flow(state, hwnd);
  const InviteLayout layout = invite_layout(mode, installed_copy());
  state.invite_window = std::move(mode);
  if (!state.invite_window) {
    ShowWindow(hwnd, SW_HIDE);
    return;
  }
  // Controls read their texts from the stored mode, so only from here on.
  const std::optional<InviteMode> page = state.invite_window;
  std::vector<int> made;
  if (layout.link_box) {
    HWND edit = create_invite_control(state, hwnd, L"EDIT", ID_LINK_EDIT, link_edit_rect(*layout.link_box),
                                      ES_AUTOHSCROLL);
    if (edit != nullptr) {
      made.push_back(ID_LINK_EDIT);
      if (std::holds_alternative<InviteJoin>(*page)) {
        SetWindowTextW(edit, utf8_to_wide(DEFAULT_WEB_APP_ADDRESS).c_str());
        SendMessageW(edit, EM_SETSEL, 0, -1);
      }
    }
  }
  for (int id : invite_button_order(page, layout)) {
    const InviteRect& rect =
        id == ID_PRIMARY_BUTTON ? *layout.primary : id == ID_SECONDARY_BUTTON ? *layout.secondary : *layout.checkbox;
    if (create_invite_control(state, hwnd, L"BUTTON", id, rect, BS_OWNERDRAW) != nullptr) made.push_back(id);
  }

  RECT frame{0, 0, INVITE_CLIENT_WIDTH, layout.client_height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = std::max(GetSystemMetrics(SM_CXSCREEN) - width, 0) / 2;
  const int y = std::max(GetSystemMetrics(SM_CYSCREEN) - height, 0) / 2;
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);

  InvalidateRect(hwnd, nullptr, TRUE);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  if (std::optional<int> focus = invite_focus_target(page, made)) SetFocus(GetDlgItem(hwnd, *focus));
}

void paint_invite_window(HWND hwnd, HDC dc) {
  const PageColors colors = page_colors();
  // A copy: painting never holds the stored mode.
  const std::optional<InviteMode> page = ui_state().invite_window;
  RECT client{};
  GetClientRect(hwnd, &client);
  fill_solid(dc, client, colors.background);
  if (!page) return;
  // Only Join looks for the uninstaller on each paint. set_invite_mode passes the answer for every
  // page, so both layouts agree only as long as the flag affects Join alone.
  const InviteLayout layout = invite_layout(page, std::holds_alternative<InviteJoin>(*page) && installed_copy());
  const UiFonts& fonts = ui_fonts_get();
  if (layout.link_box) {
    HWND edit = GetDlgItem(hwnd, ID_LINK_EDIT);
    // The edit control has no border of its own; the parent draws it here, thicker while the box
    // has the focus. on_command repaints the window whenever that focus changes.
    const bool focused = edit != nullptr && GetFocus() == edit;
    round_box(dc, to_rect(*layout.link_box), focused ? 2 : 1,
              focused ? (colors.hc ? colors.text_strong : UiColors::lime) : colors.field_border, colors.field);
  }
  if (const auto* join = std::get_if<InviteJoin>(&*page)) {
    paint_join(dc, *join, colors, fonts);
  } else if (const auto* retry = std::get_if<InviteRetry>(&*page)) {
    paint_retry(dc, *retry, colors, fonts);
  } else if (const auto* confirm = std::get_if<InviteConfirm>(&*page)) {
    paint_confirm(dc, *confirm, colors, fonts);
  }
}

// Tells Enter handling which push button has the focus; the link box and the checkbox both give
// none.
std::optional<int> focused_button(HWND hwnd) {
  HWND focus = GetFocus();
  for (int id : {ID_PRIMARY_BUTTON, ID_SECONDARY_BUTTON}) {
    HWND button = GetDlgItem(hwnd, id);
    // The null test matters when no window of this thread has the focus: GetFocus is then null too
    // and would equal a missing button.
    if (button != nullptr && button == focus) return id;
  }
  return std::nullopt;
}

// Serves Join's primary button and Retry's secondary one. Every failure ends in a warning and
// leaves the page as it is, so the typed text can be corrected.
void open_typed_link(UiState& state, HWND hwnd) {
  std::optional<std::string> text = typed_link(hwnd);
  if (!text) {
    show_warning(hwnd, PASTE_FULL);
    return;
  }
  // An app link is unwrapped to the invite inside it; other text stays as typed. Both then pass
  // through the same parse_invite_link.
  if (std::optional<std::string> invite = app_link_to_invite(*text)) text = std::move(invite);
  auto url = parse_invite_link(*text);
  if (!url) {
    show_warning(hwnd, url.error());
    return;
  }
  auto opened = open_web_app(state, hwnd, std::move(url).value());
  if (!opened) show_warning(hwnd, opened.error());
}

// Parses the invite again rather than relying on the earlier check that led to the page. Returns
// the message to show, or nothing on success; the caller does the showing.
std::optional<std::string> open_confirmed_invite(UiState& state, HWND hwnd, std::string_view invite) {
  auto url = parse_invite_link(invite);
  if (!url) return std::move(url).error();
  auto opened = open_web_app(state, hwnd, std::move(url).value());
  if (!opened) return std::move(opened).error();
  return std::nullopt;
}

// Once a session has been opened the program lives on without this window, so it is only hidden.
// Before that there is nothing to go back to, and destroying it starts the teardown.
void cancel_invite(UiState& state, HWND hwnd) {
  if (state.session_opened) {
    set_invite_mode(state, hwnd, std::nullopt);
  } else {
    DestroyWindow(hwnd);
  }
}

}  // namespace vantro
