#pragma once

// A top-down 32-bit DIB to draw on in tests, readable pixel by pixel and
// savable as PNG beside the test program.

#include <windows.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui_draw_win.hpp"
#include "app/ui_gdi_win.hpp"
#include "base/file_io.hpp"
#include "base/utf.hpp"

namespace vantro::test {

// Filled with the window background at the start.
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
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + utf8_to_wide(name);
    // Encoded in memory and written through the wide name: stb's own file
    // writing opens a narrow name, read in the ANSI code page.
    std::string png;
    auto append = [](void* context, void* data, int size) {
      static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    if (stbi_write_png_to_func(append, &png, width_, height_, 3, rgb.data(), width_ * 3) != 0)
      (void)write_whole_file(std::filesystem::path(file), png);
  }

 private:
  int width_, height_;
  MemoryDc dc_;
  GdiObject<HBITMAP> bitmap_;
  // Points into memory owned by bitmap_, so it is not freed here.
  std::uint8_t* bits_ = nullptr;
  // Declared last and so destroyed first, while the bitmap and the device context it refers to
  // still exist.
  std::optional<Selection> selected_;
};

}  // namespace vantro::test
