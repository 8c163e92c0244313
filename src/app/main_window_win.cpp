/*
 * Receives the main window's messages and hands each to its handler together with the UI thread's
 * state. Other threads and processes do no work on that state: they leave a text or request in a
 * queue and a posted message makes the UI thread pick it up. Button and key commands depend on the
 * page currently stored in the state. The window handle is published once for other threads, and
 * destroying the window runs the teardown.
 */
#include "app/main_window_win.hpp"

#include <shellapi.h>

#include <atomic>

#include "app/handoff.hpp"
#include "app/teardown.hpp"
#include "app/ui_gdi_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

namespace vantro {

// Built on a thread's first call, and each thread has its own: a call from any thread but the UI
// thread would get a separate, empty state rather than an error.
UiState& ui_state() {
  thread_local UiState state;
  return state;
}

namespace {

// Null until publish_main_window succeeds, and not changed after that. The release on storing and
// the acquire on loading make the handle's fields visible to the thread that reads the pointer.
std::atomic<const MainWindowHandle*> published_main_window{nullptr};

// What the teardown does to Windows, kept apart so the order itself is
// platform-free (teardown.hpp).
struct WindowTeardownEffects {
  HWND hwnd;
  void remove_tray_icon() const {
    // Windows finds the icon by window and id together, so both must be those it was added with;
    // the remaining fields stay zero.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = TRAY_ICON_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  void destroy_window(HWND window) const { DestroyWindow(window); }
  void post_quit() const { PostQuitMessage(0); }
};

// The WM_COPYDATA answer of the hand-off: 1 only once the text waits in the
// queue and the message that handles it has been posted.
LRESULT on_copy_data(UiState& state, HWND hwnd, LPARAM lparam) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  if (data == nullptr) return 0;
  // The sender waits inside SendMessage until this returns, and its memory is readable only that
  // long. The text is therefore queued and opened later from the posted message, not here.
  const bool taken = receive_handoff(state.forwarded_arguments, data->dwData, data->cbData, data->lpData, [&] {
    return PostMessageW(hwnd, WM_APP_FORWARDED_ARGUMENT, 0, 0) != 0;
  });
  return taken ? 1 : 0;
}

void on_forwarded_argument(UiState& state, HWND hwnd) {
  // The message carries nothing; one posted from outside with nothing queued
  // does nothing.
  std::optional<std::string> text = state.forwarded_arguments.take_oldest();
  if (!text) return;
  // An empty text just brings the program forward; anything else is treated like an argument given
  // at launch. One message takes one text, so several hand-offs are worked off in order.
  if (text->empty()) {
    show_app(state, hwnd);
  } else {
    open_launch_argument(state, hwnd, std::move(text));
  }
}

// The stock brush paints in whatever colour SetDCBrushColor last gave the device context, so that
// call has to come before each use. It is never deleted.
HBRUSH dc_brush() { return static_cast<HBRUSH>(GetStockObject(DC_BRUSH)); }

GdiObject<HPEN> solid_pen(int width, COLORREF color) {
  return GdiObject<HPEN>(CreatePen(PS_SOLID, width, color));
}

void draw_checkbox(UiState& state, const DRAWITEMSTRUCT& item, bool hc) {
  const RECT& r = item.rcItem;
  // Asked again at each draw, so the tick follows the registry even when another program has
  // changed it; a window repaint is what makes the change visible.
  const bool on = is_link_handler();
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const UiFonts& fonts = ui_fonts_get();
  const COLORREF border = hc ? GetSysColor(COLOR_WINDOWTEXT) : (focused ? UiColors::lime : UiColors::field_border);
  // High contrast fills the box alike whether on or off, which leaves the tick as the only sign.
  const COLORREF fill = hc ? GetSysColor(COLOR_WINDOW) : (on ? UiColors::lime : UiColors::field);
  // A 20 by 20 box, 2 px below the item's top: top 100 gives 102 to 122. The label starts at 30,
  // which leaves a gap of 10 px.
  const RECT box{r.left, r.top + 2, r.left + 20, r.top + 22};
  {
    GdiObject<HPEN> pen = solid_pen(focused ? 2 : 1, border);
    Selection pen_in(item.hDC, pen.get());
    Selection brush_in(item.hDC, dc_brush());
    SetDCBrushColor(item.hDC, fill);
    RoundRect(item.hDC, box.left, box.top, box.right, box.bottom, 8, 8);
  }
  if (on) {
    draw_text(item.hDC, "\u2713", box, fonts.body_bold, hc ? GetSysColor(COLOR_WINDOWTEXT) : UiColors::field,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  RECT label = r;
  label.left += 30;
  draw_text(item.hDC, invite_control_text(state, ID_LINK_CHECKBOX), label, fonts.body,
            hc ? GetSysColor(COLOR_WINDOWTEXT) : UiColors::text_strong, DT_VCENTER | DT_SINGLELINE);
}

// The item state tells pressed and focused apart. In high contrast the face stays the same while
// pressed, since only system colours are used there.
void draw_button(UiState& state, const DRAWITEMSTRUCT& item, bool hc) {
  const RECT& r = item.rcItem;
  const bool primary = item.CtlID == static_cast<UINT>(ID_PRIMARY_BUTTON);
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  COLORREF face, border, label;
  if (primary) {
    face = hc ? GetSysColor(COLOR_HIGHLIGHT) : (pressed ? UiColors::lime_pressed : UiColors::lime);
    border = face;
    label = hc ? GetSysColor(COLOR_HIGHLIGHTTEXT) : UiColors::field;
  } else {
    face = hc ? GetSysColor(COLOR_BTNFACE) : (pressed ? UiColors::menu : UiColors::raised);
    border = hc ? GetSysColor(COLOR_BTNTEXT) : UiColors::line;
    label = hc ? GetSysColor(COLOR_BTNTEXT) : UiColors::text_strong;
  }
  {
    GdiObject<HPEN> pen = solid_pen(1, border);
    Selection pen_in(item.hDC, pen.get());
    Selection brush_in(item.hDC, dc_brush());
    SetDCBrushColor(item.hDC, face);
    RoundRect(item.hDC, r.left, r.top, r.right, r.bottom, 8, 8);
  }
  draw_text(item.hDC, invite_control_text(state, static_cast<int>(item.CtlID)), r, ui_fonts_get().body_bold,
            label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The focus ring lies 3 px inside the edge, and its null brush leaves the label drawn before it
  // untouched. On the primary button it takes the label's colour, to stand out from the bright
  // face.
  if ((item.itemState & ODS_FOCUS) != 0) {
    GdiObject<HPEN> pen = solid_pen(2, (primary || hc) ? label : UiColors::accent);
    Selection pen_in(item.hDC, pen.get());
    Selection brush_in(item.hDC, GetStockObject(NULL_BRUSH));
    RoundRect(item.hDC, r.left + 3, r.top + 3, r.right - 3, r.bottom - 3, 6, 6);
  }
}

void on_draw_item(UiState& state, HWND hwnd, const DRAWITEMSTRUCT& item) {
  // Owner-drawn tray menu items arrive through the same message as the buttons and have no control
  // id to go by, so they are sorted out first.
  if (item.CtlType == ODT_MENU) {
    draw_tray_menu_item(state, hwnd, item);
    return;
  }
  const bool hc = high_contrast_on();
  SetDCBrushColor(item.hDC, ui_color(UiColors::background, COLOR_WINDOW, hc));
  // The rounded shapes do not cover the item's corners; without this fill, old pixels would remain
  // there.
  FillRect(item.hDC, &item.rcItem, dc_brush());
  if (item.CtlID == static_cast<UINT>(ID_LINK_CHECKBOX)) {
    draw_checkbox(state, item, hc);
  } else {
    draw_button(state, item, hc);
  }
}

// The edit control paints its background with the returned brush and the area behind its letters
// with the background colour, so both get the same value. A stock brush leaves nothing for anyone
// to free.
LRESULT on_ctl_color_edit(HDC dc) {
  const bool hc = high_contrast_on();
  const COLORREF background = ui_color(UiColors::field, COLOR_WINDOW, hc);
  SetTextColor(dc, ui_color(UiColors::text_strong, COLOR_WINDOWTEXT, hc));
  SetBkColor(dc, background);
  SetDCBrushColor(dc, background);
  return reinterpret_cast<LRESULT>(dc_brush());
}

// The low word is the control id, the high word the notification. What a button does depends on
// the page: primary opens the typed link on Join, checks the host again on Retry and opens the
// invite on Confirm.
void on_command(UiState& state, HWND hwnd, WPARAM wparam) {
  // A copy: the actions below may replace the stored page.
  const std::optional<InviteMode> page = state.invite_window;
  const bool join = page && std::holds_alternative<InviteJoin>(*page);
  const bool retry = page && std::holds_alternative<InviteRetry>(*page);
  const InviteConfirm* confirm = page ? std::get_if<InviteConfirm>(&*page) : nullptr;
  const int id = LOWORD(wparam);
  const int notification = HIWORD(wparam);
  switch (id) {
    case ID_PRIMARY_BUTTON:
      if (join) {
        open_typed_link(state, hwnd);
      } else if (retry) {
        retry_host_check(state, hwnd);
      } else if (confirm != nullptr) {
        // confirm points into the local copy, so the invite text stays valid even if opening it
        // replaces or clears the stored page.
        if (std::optional<std::string> error = open_confirmed_invite(state, hwnd, confirm->invite)) {
          show_warning(hwnd, *error);
        }
      }
      break;
    case ID_LINK_EDIT:
      // The outline of the link box belongs to the parent's painting, so the parent must be
      // repainted when the focus enters or leaves.
      if (notification == EN_SETFOCUS || notification == EN_KILLFOCUS) InvalidateRect(hwnd, nullptr, FALSE);
      break;
    case ID_SECONDARY_BUTTON:
      // On Retry this opens the freshly pasted link, on Confirm it declines the invite; on Join it
      // does nothing.
      if (retry) {
        open_typed_link(state, hwnd);
      } else if (confirm != nullptr) {
        cancel_invite(state, hwnd);
      }
      break;
    case ID_LINK_CHECKBOX:
      toggle_link_handler(state, hwnd);
      break;
    // Dialog-style key handling turns Escape into IDCANCEL and Enter into IDOK, although no
    // control here has these ids.
    case IDCANCEL:
    case IDOK: {
      const InviteKeyAction action =
          id == IDOK ? invite_enter_action(page, focused_button(hwnd)) : invite_escape_action(page);
      if (action.kind == InviteKeyAction::cancel) {
        cancel_invite(state, hwnd);
      } else if (action.kind == InviteKeyAction::command) {
        // Comes back into this function as a click on the chosen button, so a key and the mouse
        // share one path. The notification 0 is BN_CLICKED.
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(action.id, 0), 0);
      }
      break;
    }
    default:
      break;
  }
}

// True means the timer was one of ours; for an unknown id the window procedure goes on to the
// default handling.
bool timer_handled(UiState& state, HWND hwnd, WPARAM id) {
  switch (id) {
    case TIMER_CLUTCH_POLL:
      on_clutch_timer(state, hwnd);
      return true;
    case TIMER_WHISPER_POLL:
      on_whisper_timer(state, hwnd);
      return true;
    case TIMER_PTT_POLL:
      on_ptt_timer(state, hwnd);
      return true;
    case TIMER_INVITE_RETRY:
      retry_host_check(state, hwnd);
      return true;
    case TIMER_SPLASH_MIN:
      // Windows timers repeat until they are killed; this one may fire just once, so it is stopped
      // before the room is opened.
      KillTimer(hwnd, TIMER_SPLASH_MIN);
      open_pending_room(state, hwnd);
      return true;
    case TIMER_EXIT_CHECK:
      check_exit(state, hwnd);
      return true;
    default:
      return false;
  }
}

// A binding can exist without its hot key being held, so the id counts only while the registration
// is live.
bool binding_fires(const std::optional<ShortcutBinding>& binding, WPARAM wparam) {
  return binding && binding->registration.registered &&
         wparam == static_cast<WPARAM>(static_cast<UINT_PTR>(binding->registration.id));
}

bool voice_key_fires(const std::optional<HotKeyRegistration>& registration, WPARAM wparam) {
  return registration && registration->registered &&
         wparam == static_cast<WPARAM>(static_cast<UINT_PTR>(registration->id));
}

void on_hot_key(UiState& state, HWND hwnd, WPARAM wparam, LPARAM lparam) {
  // Four independent tests, each against the state as it is by then.
  if (binding_fires(state.clutch_binding, wparam)) press_clutch(state, hwnd);
  if (binding_fires(state.whisper_binding, wparam)) sample_whisper(state, hwnd);
  // The message carries the modifiers in the low word and the key in the high one: Ctrl+Alt+E
  // arrives as 0x00450003. Comparing them too ignores a press that was queued before Echo got
  // another combination under the same id.
  if (binding_fires(state.echo_binding, wparam) && LOWORD(lparam) == state.echo_binding->registration.modifiers &&
      HIWORD(lparam) == state.echo_binding->registration.key) {
    count_echo_press(state, hwnd);
  }
  // One call serves both voice keys; the id passed on tells mute from deafen.
  if (state.voice_key_state && (voice_key_fires(state.voice_key_state->mute, wparam) ||
                                voice_key_fires(state.voice_key_state->deafen, wparam))) {
    count_voice_hot_key(state, static_cast<int>(wparam));
  }
}

}  // namespace

// Callable from any thread. Null means that the window has not been published yet, so callers have
// to test for it.
const MainWindowHandle* main_window() noexcept {
  return published_main_window.load(std::memory_order_acquire);
}

bool publish_main_window(HWND hwnd, KeyRequestSender key_requests) {
  // Never freed: other threads may read it until the process ends.
  auto* value = new MainWindowHandle{hwnd, key_requests};
  // The exchange succeeds only while nothing is published. A second call therefore changes
  // nothing: it frees its own value, returns false, and leaves the first window's poster and
  // request queue in place.
  const MainWindowHandle* expected = nullptr;
  if (published_main_window.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
    // The servers reach the UI thread only through this post.
    set_main_window_poster([hwnd](uint32_t msg) { return PostMessageW(hwnd, msg, 0, 0) != FALSE; });
    // The sender is moved only here, after its copy went into the published handle.
    set_key_request_queue(std::move(key_requests));
    return true;
  }
  delete value;
  return false;
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  UiState& state = ui_state();
  switch (message) {
    case WM_COPYDATA:
      return on_copy_data(state, hwnd, lparam);
    case WM_APP_FORWARDED_ARGUMENT:
      on_forwarded_argument(state, hwnd);
      return 0;
    case WM_CLOSE:
      // The same choice as in cancel_invite: with a session opened, closing the window hides it
      // and the program keeps running.
      if (state.session_opened) {
        set_invite_mode(state, hwnd, std::nullopt);
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY: {
      // Lives just for this call; the order of the steps is decided in tear_down_main_window, and
      // the effects only carry them out.
      WindowTeardownEffects effects{hwnd};
      tear_down_main_window(state, effects);
      return 0;
    }
    case WM_PAINT:
      paint_buffered(hwnd, paint_invite_window);
      return 0;
    case WM_ERASEBKGND:
      // Claims the erasing is done, because paint_invite_window fills the whole client area
      // itself; erasing first would flicker.
      return 1;
    case WM_CTLCOLOREDIT:
      return on_ctl_color_edit(reinterpret_cast<HDC>(wparam));
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (item != nullptr && item->CtlType == ODT_MENU) measure_tray_menu_item(state, hwnd, *item);
      return 1;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item != nullptr) on_draw_item(state, hwnd, *item);
      return 1;
    }
    case WM_COMMAND:
      on_command(state, hwnd, wparam);
      return 0;
    case WM_TIMER:
      if (timer_handled(state, hwnd, wparam)) return 0;
      break;
    case WM_HOTKEY:
      on_hot_key(state, hwnd, wparam, lparam);
      return 0;
    case WM_APP_VOICE_COMMAND:
      // Without voice keys in the state there is nothing to apply, and the message is dropped.
      if (state.voice_key_state) apply_ptt_keys(state, hwnd);
      return 0;
    case WM_APP_PAGE_COUNT:
      on_page_count(state, hwnd);
      return 0;
    case WM_APP_KEY_COMMAND:
      handle_key_requests(state, hwnd);
      return 0;
    case WM_APP_HOST_CHECKED:
      // Only lparam 1 counts as a success; wparam goes along unchanged as a 64-bit number.
      on_host_checked(state, hwnd, static_cast<std::uint64_t>(wparam), lparam == 1);
      return 0;
    case WM_APP_TRAY:
      on_tray_message(state, hwnd, wparam, lparam);
      return 0;
    case WM_NULL:
      break;
    default:
      // This message's number is handed out by Windows at run time, so it cannot be a case label.
      // Zero means that there is none, and must not match.
      if (state.taskbar_created_msg != 0 && message == state.taskbar_created_msg) {
        // Explorer restarted: only an icon that had been added comes back.
        const bool had_icon = std::exchange(state.tray_icon_added, false);
        // The flag was cleared just before, so the icon is added as if for the first time; the old
        // one went away with the old taskbar.
        if (had_icon) add_tray_icon(state, hwnd);
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace vantro
