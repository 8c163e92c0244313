/*
 * Creates, shows and paints the small start-up window. Creation leaves it hidden; showing it
 * starts a timer whose ticks invalidate the window, so that each WM_PAINT draws a whole new frame.
 * No frame count is kept: the painter works out the progress bar from `splash_shown_at` and takes
 * the room name from `pending_room`, both in the shared UI state, and draws an empty name or zero
 * seconds while they are unset.
 */
#include "app/splash_win.hpp"

#include <algorithm>

#include "app/host_check.hpp"
#include "app/main_window_win.hpp"
#include "app/ui_gdi_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/ui_ids.hpp"

namespace vantro {
namespace {

constexpr std::string_view OPENING = "Opening ";

bool client_area_animations_on() {
  BOOL on = TRUE;
  // A failed query counts as on.
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) return true;
  return on != FALSE;
}

}  // namespace

HWND create_splash_window() {
  // Centres on the primary screen: 1920 by 1080 gives x = (1920 - 400) / 2 = 760 and y = 400. A
  // screen smaller than the splash gives 0, not a negative position.
  const int x = std::max(GetSystemMetrics(SM_CXSCREEN) - SPLASH_WIDTH, 0) / 2;
  const int y = std::max(GetSystemMetrics(SM_CYSCREEN) - SPLASH_HEIGHT, 0) / 2;
  HWND splash = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, SPLASH_WINDOW_CLASS, L"VantroChat", WS_POPUP, x, y,
                                SPLASH_WIDTH, SPLASH_HEIGHT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (splash == nullptr) return nullptr;
  // The window owns the region once it is set.
  if (HRGN region = CreateRoundRectRgn(0, 0, SPLASH_WIDTH + 1, SPLASH_HEIGHT + 1, 12, 12)) {
    // A failed call leaves the region with us, and the splash then keeps square corners.
    if (!SetWindowRgn(splash, region, FALSE)) DeleteObject(region);
  }
  return splash;
}

void show_splash_window(HWND splash) {
  ShowWindow(splash, SW_SHOW);
  // Sends WM_PAINT directly, so the first frame does not wait for the message loop.
  UpdateWindow(splash);
  SetTimer(splash, TIMER_SPLASH_FRAME, TIMER_SPLASH_FRAME_MS, nullptr);
}

void paint_splash(HWND splash, HDC dc) {
  const UiState& state = ui_state();
  const bool hc = high_contrast_on();
  const COLORREF background = ui_color(UiColors::background, COLOR_WINDOW, hc);
  const COLORREF border = ui_color(UiColors::line, COLOR_WINDOWTEXT, hc);
  const COLORREF text = ui_color(UiColors::text, COLOR_WINDOWTEXT, hc);
  const COLORREF text_strong = ui_color(UiColors::text_strong, COLOR_WINDOWTEXT, hc);
  const COLORREF track = ui_color(UiColors::line, COLOR_WINDOW, hc);
  const COLORREF progress = ui_color(UiColors::lime, COLOR_HIGHLIGHT, hc);

  RECT client{};
  GetClientRect(splash, &client);
  const int w = client.right - client.left;
  const int h = client.bottom - client.top;
  fill_solid(dc, client, background);
  {
    // The pen is declared before the selections, so it is destroyed after them; GDI must not
    // delete a pen that is still selected.
    GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, border));
    Selection pen_in(dc, pen.get());
    Selection brush_in(dc, GetStockObject(DC_BRUSH));
    SetDCBrushColor(dc, background);
    RoundRect(dc, 0, 0, w, h, 8, 8);
  }
  draw_splash_art(dc, w);

  const std::string name = state.pending_room ? room_display_name(*state.pending_room) : std::string();
  const UiFonts& fonts = ui_fonts_get();
  const int a = text_width(dc, OPENING, fonts.body);
  const int b = text_width(dc, name, fonts.body_bold);
  const int left = splash_text_left(w, a, b);
  draw_text(dc, OPENING, RECT{left, 192, left + a + b, 212}, fonts.body, text, DT_SINGLELINE);
  // The name ends in an ellipsis 16 pixels before the right edge; the max keeps the rectangle from
  // inverting when `left + a` is already past that.
  draw_text(dc, name, RECT{left + a, 192, std::max(w - 16, left + a), 212}, fonts.body_bold, text_strong,
            DT_SINGLELINE | DT_END_ELLIPSIS);

  const int t = (w - 160) / 2;
  fill_solid(dc, RECT{t, 224, t + 160, 228}, track);
  double seconds = 0;
  if (state.splash_shown_at) {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *state.splash_shown_at).count();
  }
  fill_solid(dc, RECT{t, 224, t + splash_progress_width(seconds, client_area_animations_on()), 228}, progress);
}

LRESULT CALLBACK splash_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint_buffered(hwnd, paint_splash);
      return 0;
    // Claims the erase as done: the painter fills the whole client area, and erasing first would
    // flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_TIMER:
      if (wparam == TIMER_SPLASH_FRAME) {
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace vantro
