/*
 * Converts one label between code points and Punycode, where the ASCII characters come first and
 * each other character becomes a variable-length number. That number says how far to advance
 * through insertion positions and code points, in ascending code point order. Encoder and decoder
 * must call adapt at the same points with the same values, or digits are read with other
 * thresholds than they were written with.
 */
#include "url/punycode.hpp"

#include <cstdint>

namespace vantro {
namespace {

constexpr uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;
constexpr uint32_t INITIAL_BIAS = 72, INITIAL_N = 128;
constexpr uint32_t MAX_U32 = 0xFFFFFFFF;

// Picks the bias for the next number from the size of the last one. The first is damped hard: for
// delta 745 and 6 points, 745 / 700 = 1 and the bias becomes 36 * 1 / 39 = 0.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / DAMP : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  uint32_t n = INITIAL_N, delta = 0, bias = INITIAL_BIAS;
  while (handled < input.size()) {
    uint32_t m = MAX_U32;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Dividing the room that is left keeps the test itself from overflowing.
    if ((m - n) > (MAX_U32 - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        uint32_t q = delta;
        for (uint32_t k = BASE;; k += BASE) {
          // The threshold is k - bias held within 1 and 26. With bias 72, k = 36 and 72 give 1,
          // and 108 gives 26.
          uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (BASE - t)));
          q = (q - t) / (BASE - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<unsigned char>(input[j]));
  }
  uint32_t n = INITIAL_N, i = 0, bias = INITIAL_BIAS;
  // Without basic characters there is no delimiter to skip; a "-" at index 0 is then read as a
  // digit and refused.
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    const uint32_t oldi = i;
    uint32_t w = 1;
    for (uint32_t k = BASE;; k += BASE) {
      if (in >= input.size()) return std::nullopt;
      int digit = decode_digit(input[in++]);
      if (digit < 0) return std::nullopt;
      if (static_cast<uint32_t>(digit) > (MAX_U32 - i) / w) return std::nullopt;
      i += static_cast<uint32_t>(digit) * w;
      uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
      if (static_cast<uint32_t>(digit) < t) break;
      if (w > MAX_U32 / (BASE - t)) return std::nullopt;
      w *= BASE - t;
    }
    const uint32_t len = static_cast<uint32_t>(out.size()) + 1;
    bias = adapt(i - oldi, len, oldi == 0);
    if (i / len > MAX_U32 - n) return std::nullopt;
    // Each code point covers len positions. For "bcher-kva" i is 745 and len is 6, so n = 128 +
    // 124 = 252 ("ü") and the position is 745 % 6 = 1: "bücher".
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace vantro
