#pragma once

// What the launcher's own windows share for drawing with plain GDI: the
// colour set, the four fonts, the embedded images, text and image drawing,
// the double-buffered WM_PAINT and the warning message box. UI thread only.
//
// The windows are not DPI-aware: every size here is a pixel size at 96 DPI
// and Windows scales the windows.

#include <windows.h>

#include <optional>
#include <string_view>

#include "base/image.hpp"

namespace vantro {

// The fixed colour set. Under high contrast each painter substitutes the
// system colour its drawing names.
struct UiColors {
  static constexpr COLORREF background = RGB(0x13, 0x0C, 0x24);
  static constexpr COLORREF field = RGB(0x0E, 0x0A, 0x1C);
  static constexpr COLORREF menu = RGB(0x1A, 0x17, 0x23);
  static constexpr COLORREF raised = RGB(0x26, 0x22, 0x31);
  static constexpr COLORREF line = RGB(0x36, 0x30, 0x47);
  static constexpr COLORREF field_border = RGB(0xAC, 0xA4, 0xCD);
  static constexpr COLORREF text_strong = RGB(0xF5, 0xF2, 0xFF);
  static constexpr COLORREF text = RGB(0xCF, 0xC7, 0xEA);
  static constexpr COLORREF accent = RGB(0xC6, 0xA8, 0xFF);
  static constexpr COLORREF warning = RGB(0xFF, 0xD6, 0x83);
  static constexpr COLORREF offline = RGB(0xFF, 0x6B, 0x81);
  static constexpr COLORREF lime = RGB(0xB6, 0xFF, 0x3B);
  static constexpr COLORREF lime_pressed = RGB(0x8F, 0xD2, 0x1C);
};

// Asked afresh at every paint, so switching high contrast shows at the next
// repaint. A failed query counts as off.
bool high_contrast_on() noexcept;

// The colour, or the system colour `index` while high contrast is on.
COLORREF ui_color(COLORREF color, int system_index, bool high_contrast) noexcept;

// Created together on the first request and kept for the life of the
// process (never deleted).
struct UiFonts {
  HFONT title = nullptr;      // Segoe UI 20 px, 600
  HFONT body = nullptr;       // Segoe UI 14 px, 400; also the invite window's controls
  HFONT body_bold = nullptr;  // Segoe UI 14 px, 600
  HFONT mono = nullptr;       // Consolas 14 px, 400
};
const UiFonts& ui_fonts_get();

// Decoded together on the first request; an image that did not decode stays
// absent and is not tried again.
struct UiImages {
  std::optional<BgraImage> logo_small;  // logo.png at 96 x 59, Lanczos
  std::optional<BgraImage> logo_large;  // logo.png at 160 x 98, Lanczos
  std::optional<BgraImage> wordmark;    // wordmark.png at 232 x 20, nearest (4x)
};
const UiImages& ui_images_get();

// Alpha-blends a premultiplied image at (x, y); an absent image, or a DIB
// that cannot be made, draws nothing.
void draw_image(HDC dc, const std::optional<BgraImage>& image, int x, int y);
// logo_small at (32, 24 + dy).
void draw_small_logo(HDC dc, int dy);
// logo_large centred at y 44 and the wordmark centred at y 156 in a window
// `width` pixels wide.
void draw_splash_art(HDC dc, int width);

// Fills the rectangle with one colour through the DC brush.
void fill_solid(HDC dc, const RECT& rect, COLORREF color);

// Width in pixels of UTF-8 text in the font.
int text_width(HDC dc, std::string_view text, HFONT font);
// DrawTextW of UTF-8 text with a transparent background; DT_NOPREFIX is
// always added so "&" is drawn as it is. The text colour and background
// mode stay set on the DC.
void draw_text(HDC dc, std::string_view text, RECT rect, HFONT font, COLORREF color, UINT format);

// The WM_PAINT body: paints through a memory DC of the client size (at least
// 1 x 1) and copies it to the window in one BitBlt. The painter fills the
// whole client area itself; the window answers WM_ERASEBKGND with 1.
using Painter = void (*)(HWND window, HDC dc);
void paint_buffered(HWND window, Painter painter);

// The launcher's one way to report a failure: a modal warning box with the
// caption "VantroChat". `owner` is the main window, or null before it exists.
void show_warning(HWND owner, std::string_view text);

}  // namespace vantro
