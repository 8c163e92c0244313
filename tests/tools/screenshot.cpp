// screenshot.exe: saves what the screen shows of a window as a PNG, for a
// person to look at, and reads pixels of its client area for the tests.
//
//   screenshot.exe --hwnd H --out FILE.png [--pixel X,Y]...
//
// The image is the window's whole rectangle as it is on the screen (other
// windows in front of it show too). One JSON line: {"window": [l,t,r,b],
// "client": [x, y, width, height] (client origin on the screen and size),
// "pixels": [{"x", "y", "rgb": "#rrggbb"}] (client coordinates)}.
// Exit codes: 0 saved, 2 usage, 3 failed.

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tool_support.hpp"

using namespace vantro::tools;

namespace {

std::string hex_rgb(COLORREF c) {
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

}  // namespace

int wmain() {
  std::vector<std::wstring> args = own_arguments();
  std::optional<HWND> hwnd;
  std::optional<std::wstring> out;
  std::vector<POINT> pixels;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == L"--hwnd") {
      auto value = parse_uint(args[i + 1]);
      if (value) hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(*value));
    } else if (args[i] == L"--out") {
      out = args[i + 1];
    } else if (args[i] == L"--pixel") {
      int x = 0, y = 0;
      if (swscanf(args[i + 1].c_str(), L"%d,%d", &x, &y) == 2) pixels.push_back(POINT{x, y});
    }
  }
  if (!hwnd || !out || !IsWindow(*hwnd)) {
    write_stderr("screenshot: --hwnd of a window and --out are needed\n");
    return 2;
  }
  RECT window{};
  GetWindowRect(*hwnd, &window);
  POINT origin{0, 0};
  ClientToScreen(*hwnd, &origin);
  RECT client{};
  GetClientRect(*hwnd, &client);
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  if (width <= 0 || height <= 0) return 3;

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  uint8_t* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return 3;
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, window.left, window.top, SRCCOPY);
  GdiFlush();

  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    rgb[i * 3] = bits[i * 4 + 2];
    rgb[i * 3 + 1] = bits[i * 4 + 1];
    rgb[i * 3 + 2] = bits[i * 4];
  }
  Json sampled = Json::array();
  for (POINT p : pixels) {
    const int x = p.x + origin.x - window.left;
    const int y = p.y + origin.y - window.top;
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    const uint8_t* px = bits + (static_cast<size_t>(y) * width + x) * 4;
    sampled.push_back(Json{{"x", p.x}, {"y", p.y}, {"rgb", hex_rgb(RGB(px[2], px[1], px[0]))}});
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  // Encoded in memory and written through the wide name: stb's own file
  // writing opens a narrow name, read in the ANSI code page.
  std::string png;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  const bool saved = stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3) != 0 &&
                     write_whole_file(*out, png);
  print_json(Json{{"window", Json::array({window.left, window.top, window.right, window.bottom})},
                  {"client", Json::array({origin.x, origin.y, client.right, client.bottom})},
                  {"pixels", sampled}});
  return saved ? 0 : 3;
}
