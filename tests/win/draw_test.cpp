// The drawing helpers on a 32-bit DIB. The splash art and the small logo
// are also written to draw_test_*.png beside this program, to look at.

#include "app/ui_draw_win.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// The PNG writer is built here, for draw_canvas.hpp.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "draw_canvas.hpp"

namespace vantro {
namespace {

using test::Canvas;

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TEST(Draw, ImagesDecodeToTheirSizes) {
  const UiImages& images = ui_images_get();
  ASSERT_TRUE(images.logo_small && images.logo_large && images.wordmark);
  EXPECT_EQ(images.logo_small->width, 96u);
  EXPECT_EQ(images.logo_small->height, 59u);
  EXPECT_EQ(images.logo_large->width, 160u);
  EXPECT_EQ(images.logo_large->height, 98u);
  EXPECT_EQ(images.wordmark->width, 232u);
  EXPECT_EQ(images.wordmark->height, 20u);
  // The same address on a second call shows that the images are kept and not decoded again.
  EXPECT_EQ(&ui_images_get(), &images);  // decoded once
}

TEST(Draw, SplashArtSitsWhereItBelongs) {
  Canvas canvas(400, 220);
  draw_splash_art(canvas.dc(), 400);
  canvas.save_png("draw_test_splash.png");
  // Large logo at (120, 44) 160 x 98; wordmark at (84, 156) 232 x 20.
  const RECT logo{120, 44, 280, 142};
  // Right and bottom are exclusive, as PtInRect takes them: 84 + 232 = 316 and 156 + 20 = 176.
  // Both images are centred across the 400 pixels, for example (400 - 232) / 2 = 84.
  const RECT wordmark{84, 156, 316, 176};
  for (int y = 0; y < 220; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (!canvas.painted(x, y)) continue;
      const POINT p{x, y};
      ASSERT_TRUE(PtInRect(&logo, p) || PtInRect(&wordmark, p)) << x << "," << y;
    }
  }
  // The wordmark's 4 x 4 pixel blocks: the first letter's top-left pixel
  // (source column 2) is white, the lime word's first letter too.
  EXPECT_EQ(canvas.at(84 + 2 * 4 + 1, 156 + 1), UiColors::text_strong);
  // With blocks of 4 pixels, x = 93 lies in column 2, and y offset 5 lies in the second row of
  // blocks where offset 1 was in the first.
  EXPECT_EQ(canvas.at(84 + 2 * 4 + 1, 156 + 5), UiColors::text_strong);
  // Source column 0 is transparent, so the wordmark's own corner stays background.
  EXPECT_FALSE(canvas.painted(84 + 0, 156));
  // Somewhere in the big logo is lime, and its corners are background.
  bool lime = false;
  // Row 100 crosses the logo, which covers rows 44 to 141; the scan ends at the first lime pixel.
  for (int x = 120; x < 280 && !lime; ++x) lime = canvas.at(x, 100) == UiColors::lime;
  EXPECT_TRUE(lime);
  const RECT bounds = canvas.painted_bounds();
  EXPECT_LE(bounds.left, 125);
  EXPECT_GE(bounds.right, 275);
}

TEST(Draw, SmallLogoAtItsOffset) {
  Canvas canvas(200, 140);
  draw_small_logo(canvas.dc(), 28);
  canvas.save_png("draw_test_small_logo.png");
  const RECT bounds = canvas.painted_bounds();
  EXPECT_TRUE(inside(bounds, RECT{32, 52, 128, 111}));
  // A blank canvas has the bounds {200, 140, 0, 0}, which would pass inside(). The minimum width
  // and height make sure that something was drawn.
  EXPECT_GT(bounds.right - bounds.left, 80);
  EXPECT_GT(bounds.bottom - bounds.top, 45);
}

TEST(Draw, AbsentImageDrawsNothing) {
  Canvas canvas(20, 20);
  draw_image(canvas.dc(), std::nullopt, 0, 0);
  BgraImage empty;
  draw_image(canvas.dc(), empty, 0, 0);
  // The right bound starts at 0 and becomes at least 1 with the first painted pixel, so 0 means
  // that neither call drew.
  EXPECT_EQ(canvas.painted_bounds().right, 0);
}

TEST(Draw, TextKeepsAmpersandsAndRestoresTheFont) {
  Canvas canvas(60, 30);
  const UiFonts& fonts = ui_fonts_get();
  ASSERT_NE(fonts.body, nullptr);
  EXPECT_EQ(&ui_fonts_get(), &fonts);
  HGDIOBJ before = GetCurrentObject(canvas.dc(), OBJ_FONT);
  // Alone, "&" would be a mnemonic prefix with nothing to underline.
  draw_text(canvas.dc(), "&", RECT{0, 0, 60, 30}, fonts.title, UiColors::lime, DT_SINGLELINE);
  EXPECT_GT(canvas.painted_bounds().right, 0);
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), before);
  // Unlike the font, the transparent background mode and the text colour stay set on the device
  // context after draw_text. Code drawing there afterwards must set its own if it needs others.
  EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);
  EXPECT_EQ(GetTextColor(canvas.dc()), UiColors::lime);
  EXPECT_GT(text_width(canvas.dc(), "A&&B", fonts.body), text_width(canvas.dc(), "A&B", fonts.body));
  EXPECT_GT(text_width(canvas.dc(), "Open room", fonts.title), text_width(canvas.dc(), "Open room", fonts.body));
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), before);
}

// The paint callback has no parameter for a context, so it hands its results to the test through
// these two globals.
SIZE painted_size;
int paints = 0;
void record_paint(HWND, HDC dc) {
  ++paints;
  BITMAP bitmap{};
  // Measures the bitmap selected into the device context it was given, which is the buffer and not
  // the window.
  GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof bitmap, &bitmap);
  painted_size = {bitmap.bmWidth, bitmap.bmHeight};
}

LRESULT CALLBACK buffered_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    paint_buffered(hwnd, record_paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(Draw, PaintBufferedUsesAClientSizedBufferOfAtLeastOnePixel) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = buffered_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VantroChatDrawTest";
  RegisterClassW(&window_class);
  // A WS_POPUP window without border styles has no frame, so its client area equals the size asked
  // for. The empty window must still get a 1 x 1 buffer.
  for (auto [w, h, want] : {std::tuple{50, 40, SIZE{50, 40}}, {0, 0, SIZE{1, 1}}}) {
    HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                                window_class.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    paints = 0;
    // The window is never shown, so the paint message is sent by hand. SendMessageW returns after
    // the window procedure has run, so the results can be read at once.
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(painted_size.cx, want.cx);
    EXPECT_EQ(painted_size.cy, want.cy);
    DestroyWindow(hwnd);
  }
}

TEST(Draw, HighContrastFollowsTheSystem) {
  HIGHCONTRASTW info{};
  info.cbSize = sizeof info;
  const bool system = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof info, &info, 0) &&
                      (info.dwFlags & HCF_HIGHCONTRASTON) != 0;
  EXPECT_EQ(high_contrast_on(), system);
  // The last argument alone decides here, whatever the desktop is set to: false keeps the given
  // colour, true replaces it with the system's.
  EXPECT_EQ(ui_color(UiColors::lime, COLOR_WINDOW, false), UiColors::lime);
  EXPECT_EQ(ui_color(UiColors::lime, COLOR_WINDOW, true), GetSysColor(COLOR_WINDOW));
}

}  // namespace
}  // namespace vantro
