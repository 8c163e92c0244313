// The PNG decoder: stb_image, built here once, PNG only, from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_THREAD_LOCALS
#include <stb/stb_image.h>

#include <climits>

#include "base/image.hpp"

namespace vantro {

// The returned image owns a copy of the pixels, so the decoder's buffer is freed before returning.
std::optional<RgbaImage> decode_png_rgba(std::string_view png) {
  // stb_image takes the length as an int, so a larger size is refused before the cast below could
  // alter it.
  if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // Each factor is widened before multiplying, because the product may exceed an int. The 4
  // matches the channel count requested above, whatever `channels` reports.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace vantro
