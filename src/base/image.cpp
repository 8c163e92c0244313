/*
 * Turns PNG bytes into a premultiplied BGRA image of a requested size. decode_image decodes to
 * RGBA, resizes with the nearest or the Lanczos filter unless the size already matches, and
 * converts last. The Lanczos resize runs as two one-dimensional passes, across and then down, each
 * driven by a table of weights from lanczos_taps. It keeps doubles between the passes, so rounding
 * to bytes happens once at the end.
 */
#include "base/image.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace vantro {

namespace {

constexpr double LANCZOS_RADIUS = 3.0;

// The kernel sinc(x) * sinc(x / 3), cut to zero from distance 3 on. Near zero the formula becomes
// 0 / 0, so its limit 1 is returned instead.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= LANCZOS_RADIUS) return 0.0;
  const double px = std::numbers::pi * x;
  return LANCZOS_RADIUS * std::sin(px) * std::sin(px / LANCZOS_RADIUS) / (px * px);
}

// The source pixels and weights that make up one target pixel along one axis.
struct Taps {
  // weights[k] belongs to source pixel first + k.
  std::uint32_t first = 0;
  std::vector<double> weights;
};

// Builds one Taps for each target pixel. Going from 4 pixels to 2, scale and stretch are 2 and
// support is 6; target 0 has its centre at 1, its range is clipped to pixels 0 to 3, and the
// kernel is sampled at -0.25, 0.25, 0.75 and 1.25.
std::vector<Taps> lanczos_taps(std::uint32_t source, std::uint32_t target) {
  const double scale = static_cast<double>(source) / target;
  // Shrinking stretches the kernel over scale source pixels per lobe.
  const double stretch = std::max(scale, 1.0);
  const double support = LANCZOS_RADIUS * stretch;
  std::vector<Taps> taps(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at half positions, so both grids are aligned at their outer edges rather
    // than at their first pixels.
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(source, std::ceil(centre + support)));
    Taps& t = taps[i];
    t.first = static_cast<std::uint32_t>(lo);
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      const double w = lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch);
      t.weights.push_back(w);
      sum += w;
    }
    // Scaling the weights to a sum of 1 keeps a flat colour unchanged, also at the borders where
    // part of the kernel is cut off.
    if (sum != 0) {
      for (double& w : t.weights) w /= sum;
    }
  }
  return taps;
}

// The kernel has negative lobes, so filtered values can fall below 0 or exceed 255 and must be
// clamped before the cast.
std::uint8_t to_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  assert(source.width > 0 && source.height > 0);
  const std::uint32_t sw = source.width;
  const std::uint32_t sh = source.height;
  // Colour is filtered weighted by alpha, so fully transparent pixels lend
  // no colour to the edges of what they surround.
  std::vector<double> src(static_cast<std::size_t>(sw) * sh * 4);
  for (std::size_t p = 0; p < static_cast<std::size_t>(sw) * sh; ++p) {
    const double a = source.pixels[p * 4 + 3];
    // A colour of 200 at alpha 51 is stored as 40; the final division by alpha turns it back into
    // 200.
    for (int c = 0; c < 3; ++c) src[p * 4 + c] = source.pixels[p * 4 + c] * a / 255.0;
    src[p * 4 + 3] = a;
  }
  const std::vector<Taps> across = lanczos_taps(sw, width);
  // Already at the target width but still at the source height; the second pass reduces or extends
  // the rows.
  std::vector<double> rows(static_cast<std::size_t>(width) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = across[x];
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* px = &src[(static_cast<std::size_t>(y) * sw + t.first + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += px[c] * t.weights[k];
      }
      std::copy(acc, acc + 4, &rows[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  const std::vector<Taps> down = lanczos_taps(sh, height);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const double* px = &rows[((t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += px[c] * t.weights[k];
      }
      std::uint8_t* o = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint8_t alpha = to_byte(acc[3]);
      o[3] = alpha;
      // Undoes the alpha weighting. Pixels whose alpha rounds to 0 become plain zero, which avoids
      // dividing by a zero or negative sum.
      for (int c = 0; c < 3; ++c) o[c] = alpha == 0 ? 0 : to_byte(acc[c] * 255.0 / acc[3]);
    }
  }
  return out;
}

RgbaImage resize_nearest(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  assert(source.width > 0 && source.height > 0);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The 64-bit product cannot overflow, and rounding down keeps the index below the source
    // height. From 4 rows to 2, targets 0 and 1 take rows 0 and 2.
    const std::uint64_t sy = static_cast<std::uint64_t>(y) * source.height / height;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t sx = static_cast<std::uint64_t>(x) * source.width / width;
      const std::uint8_t* in = &source.pixels[(sy * source.width + sx) * 4];
      std::copy(in, in + 4, &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

BgraImage premultiply_to_bgra(const RgbaImage& source) {
  BgraImage out;
  out.width = source.width;
  out.height = source.height;
  out.pixels.resize(source.pixels.size());
  for (std::size_t i = 0; i + 3 < source.pixels.size(); i += 4) {
    const unsigned r = source.pixels[i];
    const unsigned g = source.pixels[i + 1];
    const unsigned b = source.pixels[i + 2];
    const unsigned a = source.pixels[i + 3];
    // Adding 127 rounds to nearest instead of down: 5 at alpha 100 gives 627 / 255 = 2, where
    // plain division would give 1.
    out.pixels[i] = static_cast<std::uint8_t>((b * a + 127) / 255);
    out.pixels[i + 1] = static_cast<std::uint8_t>((g * a + 127) / 255);
    out.pixels[i + 2] = static_cast<std::uint8_t>((r * a + 127) / 255);
    out.pixels[i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

std::optional<BgraImage> decode_image(std::string_view png, std::uint32_t width, std::uint32_t height,
                                      bool nearest) {
  std::optional<RgbaImage> decoded = decode_png_rgba(png);
  if (!decoded) return std::nullopt;
  // An image without pixels becomes a fully transparent one of the requested size, since both
  // resize functions assert a non-empty source.
  if (decoded->width == 0 || decoded->height == 0) {
    BgraImage empty;
    empty.width = width;
    empty.height = height;
    empty.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return empty;
  }
  if (decoded->width == width && decoded->height == height) return premultiply_to_bgra(*decoded);
  return premultiply_to_bgra(nearest ? resize_nearest(*decoded, width, height)
                                     : resize_lanczos3(*decoded, width, height));
}

}  // namespace vantro
