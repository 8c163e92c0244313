/*
 * Draws the launcher's windows with plain GDI. Fonts and scaled images are built on first request
 * and cached in the UI thread's UiState, so later paints reuse them, while the high contrast
 * setting is queried anew on each call. paint_buffered opens the paint cycle and hands a memory DC
 * to a painter, which can draw on it through the fill, text and image helpers. Those helpers
 * restore the font or bitmap they select, but leave text colour, background mode and brush colour
 * changed on the DC.
 */
#include "app/ui_draw_win.hpp"

#include "base/assets.hpp"
#include "app/ui_gdi_win.hpp"
#include "app/ui_state_win.hpp"
#include "base/utf.hpp"

namespace vantro {

bool high_contrast_on() noexcept {
  HIGHCONTRASTW info{};
  info.cbSize = sizeof info;
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof info, &info, 0)) return false;
  return (info.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

COLORREF ui_color(COLORREF color, int system_index, bool high_contrast) noexcept {
  return high_contrast ? GetSysColor(system_index) : color;
}

namespace {

HFONT make_font(const wchar_t* face, int height, int weight) {
  // A negative height asks for the letter height in pixels; a positive one would count as the cell
  // height and give smaller letters.
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

}  // namespace

const UiFonts& ui_fonts_get() {
  std::optional<UiFonts>& fonts = ui_state().ui_fonts;
  // The slot counts as filled even when a CreateFontW call returned null, so a failed font is not
  // retried.
  if (!fonts) {
    fonts = UiFonts{
        make_font(L"Segoe UI", 20, 600),
        make_font(L"Segoe UI", 14, 400),
        make_font(L"Segoe UI", 14, 600),
        make_font(L"Consolas", 14, 400),
    };
  }
  return *fonts;
}

const UiImages& ui_images_get() {
  std::optional<UiImages>& images = ui_state().ui_images;
  if (!images) {
    const std::string_view logo = asset("logo.png");
    images = UiImages{
        decode_image(logo, 96, 59, false),
        decode_image(logo, 160, 98, false),
        decode_image(asset("wordmark.png"), 232, 20, true),
    };
  }
  return *images;
}

void draw_image(HDC dc, const std::optional<BgraImage>& image, int x, int y) {
  if (!image || image->width == 0 || image->height == 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(image->width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image->height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  GdiObject<HBITMAP> dib(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || bits == nullptr) return;
  // A 32-bit DIB row never needs padding, so the pixels go over as one block: 96 x 59 takes 96 * 4
  // * 59 = 22656 bytes.
  std::copy(image->pixels.begin(), image->pixels.end(), static_cast<std::uint8_t*>(bits));
  MemoryDc source(dc);
  if (!source) return;
  Selection selected(source.get(), dib.get());
  // The constant alpha of 255 changes nothing, so each pixel's own alpha alone decides the blend.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int w = static_cast<int>(image->width);
  const int h = static_cast<int>(image->height);
  AlphaBlend(dc, x, y, w, h, source.get(), 0, 0, w, h, blend);
}

void draw_small_logo(HDC dc, int dy) { draw_image(dc, ui_images_get().logo_small, 32, 24 + dy); }

void draw_splash_art(HDC dc, int width) {
  const UiImages& images = ui_images_get();
  // At a width of 480 the logo starts at (480 - 160) / 2 = 160 and the wordmark at 124.
  draw_image(dc, images.logo_large, (width - 160) / 2, 44);
  draw_image(dc, images.wordmark, (width - 232) / 2, 156);
}

void fill_solid(HDC dc, const RECT& rect, COLORREF color) {
  SetDCBrushColor(dc, color);
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

int text_width(HDC dc, std::string_view text, HFONT font) {
  const std::wstring wide = utf8_to_wide(text);
  Selection selected(dc, font);
  SIZE size{};
  // If measuring fails, size keeps its zeros and the width is 0.
  GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
  return size.cx;
}

void draw_text(HDC dc, std::string_view text, RECT rect, HFONT font, COLORREF color, UINT format) {
  std::wstring wide = utf8_to_wide(text);
  Selection selected(dc, font);
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, wide.data(), static_cast<int>(wide.size()), &rect, format | DT_NOPREFIX);
}

void paint_buffered(HWND window, Painter painter) {
  PAINTSTRUCT paint{};
  HDC target = BeginPaint(window, &paint);
  if (target == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  {
    MemoryDc buffer(target);
    // The bitmap is made from the window's DC, because a fresh memory DC holds a monochrome bitmap
    // and would yield another one.
    GdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1)));
    if (buffer && bitmap) {
      Selection selected(buffer.get(), bitmap.get());
      painter(window, buffer.get());
      BitBlt(target, 0, 0, width, height, buffer.get(), 0, 0, SRCCOPY);
    }
  }
  // Runs even when the buffer could not be made, since every successful BeginPaint needs its
  // EndPaint.
  EndPaint(window, &paint);
}

void show_warning(HWND owner, std::string_view text) {
  const std::wstring wide = utf8_to_wide(text);
  MessageBoxW(owner, wide.c_str(), L"VantroChat", MB_OK | MB_ICONWARNING);
}

}  // namespace vantro
