/*
 * Checks the image pipeline from PNG bytes to premultiplied BGRA pixels, first stage by stage and
 * then through decode_image. Small images are computed from a function of x and y, so the expected
 * output can be worked out by hand. The pipeline test encodes such an image to PNG in memory and
 * compares decode_image with the separately tested stages. The last test decodes the embedded art
 * and pins its dimensions.
 */
#include "base/image.hpp"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <cmath>
#include <string>

#include "base/assets.hpp"

namespace vantro {
namespace {

// Calls pixel(x, y) for each position and stores the four bytes row by row without padding. Pixel
// (1, 2) of a 4-wide image starts at byte (2 * 4 + 1) * 4 = 36.
RgbaImage make_image(std::uint32_t w, std::uint32_t h, auto pixel) {
  RgbaImage image{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> p = pixel(x, y);
      std::copy(p.begin(), p.end(), &image.pixels[(static_cast<std::size_t>(y) * w + x) * 4]);
    }
  }
  return image;
}

// The pointer goes into the image's own buffer, so the image must outlive it, and x and y must lie
// inside the image.
const std::uint8_t* at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// The writer hands its output to a callback, which appends to out, so no file is needed. The last
// argument is the row length in bytes, four per pixel.
std::string encode_png(const RgbaImage& image) {
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &out, static_cast<int>(image.width), static_cast<int>(image.height), 4, image.pixels.data(),
      static_cast<int>(image.width * 4));
  return out;
}

TEST(Image, PremultipliesToNearestAndReordersToBgra) {
  const RgbaImage source = make_image(4, 1, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
    switch (x) {
      case 0: return {200, 100, 50, 0};     // fully transparent
      case 1: return {10, 20, 30, 255};     // opaque
      case 2: return {255, 128, 1, 128};    // half
      default: return {255, 255, 255, 1};
    }
  });
  // Alpha 0 wipes the colour to zeros and alpha 255 leaves it as it was. With alpha 1, a channel
  // of 255 becomes (255 * 1 + 127) / 255 = 1.
  const BgraImage out = premultiply_to_bgra(source);
  EXPECT_EQ(out.width, 4u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 30, 20, 10, 255,
                                                    // (1*128+127)/255, (128*128+127)/255, (255*128+127)/255
                                                    1, 64, 128, 128, 1, 1, 1, 1}));
}

TEST(Image, NearestEnlargesEachPixelToABlock) {
  const RgbaImage source = make_image(3, 2, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    // Each source pixel has its own value, so the origin of an output pixel can be read from it:
    // output (11, 7) comes from source (2, 1) and holds 21.
    return {static_cast<std::uint8_t>(x * 10 + y), 0, 0, 255};
  });
  const RgbaImage out = resize_nearest(source, 12, 8);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 12; ++x) {
      ASSERT_EQ(at(out, x, y)[0], (x / 4) * 10 + y / 4) << x << "," << y;
    }
  }
}

TEST(Image, LanczosAtTheSameSizeIsTheIdentity) {
  // The kernel is zero at every non-zero whole offset.
  const RgbaImage source = make_image(7, 5, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    // Values differ along both axes, so a shift or a swap of x and y would change the result. With
    // x up to 6 and y up to 4, neither formula wraps.
    return {static_cast<std::uint8_t>(x * 37 % 256), static_cast<std::uint8_t>(y * 51), 9, 255};
  });
  EXPECT_EQ(resize_lanczos3(source, 7, 5).pixels, source.pixels);
}

TEST(Image, LanczosKeepsFlatColourAndLinearRamps) {
  const RgbaImage flat = make_image(497, 306, [](auto, auto) -> std::array<std::uint8_t, 4> { return {182, 255, 59, 255}; });
  // Two sizes shrink and one enlarges. The weights must add up to one for each target pixel, edges
  // included, or the flat colour would drift; a 255 channel must not overflow either.
  for (auto [w, h] : {std::pair{96u, 59u}, {160u, 98u}, {600u, 400u}}) {
    const RgbaImage out = resize_lanczos3(flat, w, h);
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 182);
      ASSERT_EQ(out.pixels[i + 1], 255);
      ASSERT_EQ(out.pixels[i + 2], 59);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
  // Halving a ramp 0, 2, 4, ... gives the value at each target pixel's
  // centre away from the edges: 1, 5, 9, ...
  const RgbaImage ramp = make_image(64, 1, [](std::uint32_t x, auto) -> std::array<std::uint8_t, 4> {
    return {static_cast<std::uint8_t>(2 * x), 0, 0, 255};
  });
  const RgbaImage half = resize_lanczos3(ramp, 32, 1);
  // The centre of target pixel x lies at source position 2x + 0.5, where the ramp is 4x + 1, so x
  // = 4 gives 17. The kernel reaches three target pixels to each side, so the ends are left out;
  // the tolerance allows for rounding.
  for (std::uint32_t x = 4; x < 28; ++x) EXPECT_NEAR(at(half, x, 0)[0], 4 * x + 1, 1) << x;
}

TEST(Image, LanczosFiltersWhenShrinking) {
  // A one-pixel checkerboard shrunk by 4 becomes an even grey, not aliasing.
  const RgbaImage checker = make_image(64, 64, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
    return {v, v, v, 255};
  });
  // Taking every fourth pixel would hit a single colour and give plain black or white. Only a
  // kernel widened by the scale averages both to about 127.5.
  const RgbaImage out = resize_lanczos3(checker, 16, 16);
  for (std::uint32_t y = 2; y < 14; ++y) {
    for (std::uint32_t x = 2; x < 14; ++x) EXPECT_NEAR(at(out, x, y)[0], 127.5, 3) << x << "," << y;
  }
}

TEST(Image, TransparentPixelsLendNoColour) {
  // Opaque red beside fully transparent green: the half-covered edge of the
  // result is red at partial alpha, never a green-tinted red.
  const RgbaImage source = make_image(16, 4, [](std::uint32_t x, auto) -> std::array<std::uint8_t, 4> {
    return x < 8 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 255, 0, 0};
  });
  // Each target pixel spans 3.2 source pixels, so the centre of pixel 2 falls at 2.5 * 3.2 = 8,
  // right on the border between red and transparent.
  const RgbaImage out = resize_lanczos3(source, 5, 1);
  bool saw_edge = false;
  for (std::uint32_t x = 0; x < 5; ++x) {
    const std::uint8_t* p = at(out, x, 0);
    // Colour means nothing at zero alpha, so such pixels are not judged.
    if (p[3] == 0) continue;
    EXPECT_EQ(p[1], 0) << x;
    // Red stays near 255 even at partial alpha, so the resized image holds straight colour and
    // premultiplying is left to the later stage.
    EXPECT_GE(p[0], 250) << x;
    if (p[3] > 20 && p[3] < 235) saw_edge = true;
  }
  // Without this the test would also pass on a result with no half-covered pixel, where the colour
  // checks prove little.
  EXPECT_TRUE(saw_edge);
}

TEST(Image, DecodeImageRunsTheWholePipeline) {
  const RgbaImage source = make_image(2, 2, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    return {static_cast<std::uint8_t>(100 + x), static_cast<std::uint8_t>(50 + y), 7, static_cast<std::uint8_t>(x ? 255 : 0)};
  });
  const std::string png = encode_png(source);
  // At the same size the Lanczos path changes nothing visible, so the expected pixels need no
  // resize. The colour under the transparent left column doesn't matter, as premultiplying zeroes
  // it.
  const std::optional<BgraImage> same = decode_image(png, 2, 2, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, premultiply_to_bgra(source).pixels);
  const std::optional<BgraImage> big = decode_image(png, 8, 8, true);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pixels, premultiply_to_bgra(resize_nearest(source, 8, 8)).pixels);
  const std::optional<BgraImage> small = decode_image(png, 1, 1, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->pixels.size(), 4u);
  EXPECT_FALSE(decode_image("not a png", 2, 2, false));
  // A file cut in half still has a valid PNG header, so this reaches a later failure than the
  // plain text does.
  EXPECT_FALSE(decode_image(png.substr(0, png.size() / 2), 2, 2, false));
  EXPECT_FALSE(decode_image("", 2, 2, false));
}

TEST(Image, EmbeddedArtHasItsSizes) {
  const std::optional<RgbaImage> logo = decode_png_rgba(asset("logo.png"));
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width, 497u);
  EXPECT_EQ(logo->height, 306u);
  const std::optional<RgbaImage> wordmark = decode_png_rgba(asset("wordmark.png"));
  ASSERT_TRUE(wordmark);
  EXPECT_EQ(wordmark->width, 58u);
  EXPECT_EQ(wordmark->height, 5u);
  // Both sizes keep the logo's shape to within a pixel: 96 * 306 / 497 is about 59.1 and 160 * 306
  // / 497 about 98.5.
  for (auto [w, h, nearest] : {std::tuple{96u, 59u, false}, {160u, 98u, false}}) {
    const std::optional<BgraImage> scaled = decode_image(asset("logo.png"), w, h, nearest);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixels.size(), static_cast<std::size_t>(w) * h * 4);
  }
}

}  // namespace
}  // namespace vantro
