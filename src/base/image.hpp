#pragma once

// The launcher's images: PNG decoding, resizing and premultiplied BGRA, the
// form that AlphaBlend takes. Platform-free.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantro {

// Pixels as bytes blue, green, red, alpha, colour premultiplied by alpha,
// rows top-down, each row exactly width * 4 bytes.
struct BgraImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Straight (not premultiplied) 8-bit RGBA, rows top-down.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG to 8-bit RGBA; none when the bytes do not decode.
std::optional<RgbaImage> decode_png_rgba(std::string_view png);

// Separable Lanczos resampling with a radius of 3 source pixels (stretched by
// the scale factor when shrinking, so that it also filters), each channel
// rounded and clamped to 0..255. The source must not be empty.
RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// Nearest-neighbour sampling: target pixel (x, y) takes source pixel
// (x * sw / width, y * sh / height). The source must not be empty.
RgbaImage resize_nearest(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// Colour channels multiplied by alpha, rounded to nearest, reordered to BGRA.
BgraImage premultiply_to_bgra(const RgbaImage& source);

// The whole pipeline: decode, bring to width x height (an empty decoded
// image becomes a fully transparent one; an image of that size already is
// used as it is; otherwise Lanczos, or nearest when `nearest`), premultiply.
std::optional<BgraImage> decode_image(std::string_view png, std::uint32_t width, std::uint32_t height,
                                      bool nearest);

}  // namespace vantro
