/*
 * Turns a text into a fixed-length id that ignores letter case. The input is decoded to code
 * points, each is lower-cased and appended as UTF-8, and the FNV-1a hash of those bytes is written
 * as hex. Changing any of these steps changes the ids, so launchers with the old and the new code
 * would no longer agree on one.
 */
#include "instance.hpp"

#include "utf.hpp"

namespace vantro {

namespace {

// Covers only the ranges listed here; any other character comes back unchanged.
char32_t lower_simple(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  // Latin-1: À..Þ except ×.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Latin Extended-A: mostly upper/lower pairs, even code point upper.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    // 0x100 becomes 0x101, and 0x101 stays. The ranges leave out 0x130, which append_lower_case
    // handles before calling this.
    return (c % 2 == 0) ? c + 1 : c;
  }
  // Here the odd code point is the upper-case one: 0x139 becomes 0x13A.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;  // Ÿ
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x4C0) return 0x4CF;
  // The partner of 0x4C0 sits at the far end, at 0x4CF, so the pairs in between start on odd code
  // points.
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  return c;
}

std::string id_of_code_points(std::u32string_view value) {
  std::string lowered;
  for (char32_t c : value) append_lower_case(lowered, c);
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a_64(lowered);
  std::string id(16, '0');
  // Filled from the last digit backwards, so small hashes keep their leading zeros: 0xab ends in
  // "00ab" after twelve more zeros.
  for (int i = 15; i >= 0; --i) {
    id[static_cast<std::size_t>(i)] = digits[hash & 0xF];
    hash >>= 4;
  }
  return id;
}

}  // namespace

void append_lower_case(std::string& out, char32_t code_point) {
  if (code_point == 0x130) {
    // İ lower-cases to two code points: i and a combining dot above.
    append_utf8(out, U'i');
    append_utf8(out, 0x307);
    return;
  }
  append_utf8(out, lower_simple(code_point));
}

std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned keeps those from 0x80 up from being sign-extended into the upper
  // hash bits.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string instance_id_of_utf8(std::string_view value) {
  if (!is_valid_utf8(value)) return id_of_code_points({});
  return id_of_code_points(utf8_to_utf32(value));
}

std::string instance_id_of_utf16(std::u16string_view value) {
  std::u32string points;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t unit = value[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
        value[i + 1] <= 0xDFFF) {
      // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (value[i + 1] - 0xDC00));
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
