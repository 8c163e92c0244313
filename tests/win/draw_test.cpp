// The drawing helpers on a 32-bit DIB. The splash art and the small logo
// are also written to draw_test_*.png beside this program, to look at.

#include "ui_draw_win.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <string>

#include "ui_gdi_win.hpp"

namespace vantro {
namespace {

// A top-down 32-bit canvas filled with the window background.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), dc_(nullptr) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = GdiObject<HBITMAP>(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_),
                                                 nullptr, 0));
    selected_.emplace(dc_.get(), bitmap_.get());
    RECT all{0, 0, width, height};
    SetDCBrushColor(dc_.get(), UiColors::background);
    FillRect(dc_.get(), &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }
  HDC dc() const { return dc_.get(); }
  COLORREF at(int x, int y) const {
    GdiFlush();
    const std::uint8_t* p = bits_ + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  bool painted(int x, int y) const { return at(x, y) != UiColors::background; }
  // The smallest rectangle holding every pixel that is not background.
  RECT painted_bounds() const {
    RECT r{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (!painted(x, y)) continue;
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
    }
    return r;
  }
  void save_png(const char* name) const {
    GdiFlush();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
    for (int i = 0; i < width_ * height_; ++i) {
      rgb[i * 3] = bits_[i * 4 + 2];
      rgb[i * 3 + 1] = bits_[i * 4 + 1];
      rgb[i * 3 + 2] = bits_[i * 4];
    }
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file(path);
    file = file.substr(0, file.find_last_of('\\') + 1) + name;
    stbi_write_png(file.c_str(), width_, height_, 3, rgb.data(), width_ * 3);
  }

 private:
  int width_, height_;
  MemoryDc dc_;
  GdiObject<HBITMAP> bitmap_;
  std::uint8_t* bits_ = nullptr;
  std::optional<Selection> selected_;
};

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
  EXPECT_EQ(&ui_images_get(), &images);  // decoded once
}

TEST(Draw, SplashArtSitsWhereItBelongs) {
  Canvas canvas(400, 220);
  draw_splash_art(canvas.dc(), 400);
  canvas.save_png("draw_test_splash.png");
  // Large logo at (120, 44) 160 x 98; wordmark at (84, 156) 232 x 20.
  const RECT logo{120, 44, 280, 142};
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
  EXPECT_EQ(canvas.at(84 + 2 * 4 + 1, 156 + 5), UiColors::text_strong);
  EXPECT_FALSE(canvas.painted(84 + 0, 156));
  // Somewhere in the big logo is lime, and its corners are background.
  bool lime = false;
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
  EXPECT_GT(bounds.right - bounds.left, 80);
  EXPECT_GT(bounds.bottom - bounds.top, 45);
}

TEST(Draw, AbsentImageDrawsNothing) {
  Canvas canvas(20, 20);
  draw_image(canvas.dc(), std::nullopt, 0, 0);
  BgraImage empty;
  draw_image(canvas.dc(), empty, 0, 0);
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
  EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);
  EXPECT_EQ(GetTextColor(canvas.dc()), UiColors::lime);
  EXPECT_GT(text_width(canvas.dc(), "A&&B", fonts.body), text_width(canvas.dc(), "A&B", fonts.body));
  EXPECT_GT(text_width(canvas.dc(), "Open room", fonts.title), text_width(canvas.dc(), "Open room", fonts.body));
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_FONT), before);
}

SIZE painted_size;
int paints = 0;
void record_paint(HWND, HDC dc) {
  ++paints;
  BITMAP bitmap{};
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
  for (auto [w, h, want] : {std::tuple{50, 40, SIZE{50, 40}}, {0, 0, SIZE{1, 1}}}) {
    HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                                window_class.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    paints = 0;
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
  EXPECT_EQ(ui_color(UiColors::lime, COLOR_WINDOW, false), UiColors::lime);
  EXPECT_EQ(ui_color(UiColors::lime, COLOR_WINDOW, true), GetSysColor(COLOR_WINDOW));
}

}  // namespace
}  // namespace vantro
