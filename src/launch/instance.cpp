/*
 * Derives the instance id from a text by decoding it, lower-casing it as a whole with
 * to_lower_full, and hashing its UTF-8 form into 16 hex digits.
 */
#include "launch/instance.hpp"

#include "url/unicode.hpp"
#include "base/utf.hpp"

namespace vantro {

namespace {

std::string id_of_code_points(std::u32string_view value) {
  const std::string lowered = utf32_to_utf8(to_lower_full(value));
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a_64(lowered);
  std::string id(16, '0');
  // Always writes all 16 digits, lowest last, so ids have equal length whatever the hash.
  for (int i = 15; i >= 0; --i) {
    id[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    hash >>= 4;
  }
  return id;
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    // FNV-1a mixes the byte in before multiplying; the product wraps modulo 2^64 by design.
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string instance_id_of_utf8(std::string_view value) {
  // Invalid text shares the id of the empty text, "cbf29ce484222325", the untouched starting value
  // of the hash.
  if (!is_valid_utf8(value)) return id_of_code_points({});
  return id_of_code_points(utf8_to_utf32(value));
}

std::string instance_id_of_utf16(std::u16string_view value) {
  std::u32string points;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t unit = value[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
        value[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (value[i + 1] - 0xDC00));
      // Skips the low surrogate just consumed; otherwise the next round would take it for an
      // unpaired one and drop the whole text.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return id_of_code_points({});  // an unpaired surrogate: not valid Unicode
    } else {
      points.push_back(unit);
    }
  }
  return id_of_code_points(points);
}

}  // namespace vantro
