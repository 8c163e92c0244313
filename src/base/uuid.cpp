#include "base/uuid.hpp"

#include "base/fatal.hpp"

namespace vantro {

std::string format_uuid_v4(std::array<uint8_t, 16> bytes) {
  // The high nibble becomes 4 and the top two bits of byte 8 become 10, so FF turns into 4F here
  // and BF there.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

bool is_uuid_v4_text(std::string_view text) noexcept {
  if (text.size() != 36 || text[14] != '4') return false;
  const char variant = text[19];
  if (variant != '8' && variant != '9' && variant != 'a' && variant != 'b') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

OsResult<std::string> try_new_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  auto got = os_random_bytes(bytes.data(), bytes.size());
  if (!got) return got.error();
  return format_uuid_v4(bytes);
}

std::string new_uuid_v4() {
  auto uuid = try_new_uuid_v4();
  if (!uuid) fatal("could not retrieve random bytes for uuid: " + uuid.error().text());
  return std::move(*uuid);
}

}  // namespace vantro
