/*
 * Decides by tag and size whether a hand-off is taken and turns its bytes into UTF-8.
 */
#include "app/handoff.hpp"

#include "base/utf.hpp"

namespace vantro {

bool handoff_accepts(std::uint64_t tag, std::uint64_t bytes) noexcept {
  return tag == HANDOFF_TAG && bytes <= HANDOFF_MAX_BYTES && bytes % 2 == 0;
}

std::string decode_handoff_text(const void* data, std::size_t bytes) {
  const auto* raw = static_cast<const unsigned char*>(data);
  std::u16string units;
  units.reserve(bytes / 2);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    // The bytes 41 00 give 0x0041; reading bytewise needs no alignment of data.
    units.push_back(static_cast<char16_t>(raw[i] | (raw[i + 1] << 8)));
  }
  return utf16_to_utf8(units);
}

}  // namespace vantro
