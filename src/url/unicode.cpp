/*
 * Answers Unicode property questions and does lowercasing, NFC normalization and white space
 * trimming from static tables. Lookups are binary searches, so the tables must stay sorted: packed
 * runs for properties, ranges for yes or no answers, keyed rows for mappings. Normalization
 * decomposes the text fully, sorts marks by combining class and then composes pairs; each step
 * relies on the one before.
 */
#include "url/unicode.hpp"

#include <algorithm>

#include "url/unicode_tables.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

namespace ud = unicode_data;

// Value of a packed run table (start << 8 | value) at c.
uint8_t packed_lookup(const uint32_t* table, size_t size, char32_t c) noexcept {
  // Values past the last code point take the first run's value; a large one would lose its top
  // bits in the shift below.
  if (c > 0x10FFFF) return table[0] & 0xFF;
  // The 0xFF tail keeps a run that starts exactly at c within reach: for 0x41 the key is 0x41FF,
  // above an entry such as 0x4105.
  const uint32_t key = (static_cast<uint32_t>(c) << 8) | 0xFF;
  const uint32_t* it = std::upper_bound(table, table + size, key);
  return it == table ? 0 : (*(it - 1) & 0xFF);
}

// Both ends of a range belong to it, and the ranges must not overlap.
bool in_ranges(const uint32_t (*ranges)[2], size_t size, char32_t c) noexcept {
  size_t lo = 0, hi = size;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (c < ranges[mid][0]) hi = mid;
    else if (c > ranges[mid][1]) lo = mid + 1;
    else return true;
  }
  return false;
}

// Returns a row inside the table itself, or null when c has none; N is the row width.
template <size_t N>
const uint32_t* find_row(const uint32_t (*rows)[N], size_t size, char32_t c) noexcept {
  const auto* end = rows + size;
  const auto* it = std::lower_bound(rows, end, c, [](const uint32_t (&row)[N], char32_t v) {
    return row[0] < v;
  });
  return (it != end && (*it)[0] == c) ? *it : nullptr;
}

// Hangul syllables are computed, not looked up. T_BASE is one below the first trailing consonant,
// so trailing index 0 means none.
constexpr char32_t S_BASE = 0xAC00, L_BASE = 0x1100, V_BASE = 0x1161, T_BASE = 0x11A7;
constexpr char32_t L_COUNT = 19, V_COUNT = 21, T_COUNT = 28;
constexpr char32_t N_COUNT = V_COUNT * T_COUNT, S_COUNT = L_COUNT * N_COUNT;

void decompose(std::u32string& out, char32_t c) {
  if (c >= S_BASE && c < S_BASE + S_COUNT) {
    char32_t s = c - S_BASE;
    out.push_back(L_BASE + s / N_COUNT);
    out.push_back(V_BASE + (s % N_COUNT) / T_COUNT);
    if (s % T_COUNT != 0) out.push_back(T_BASE + s % T_COUNT);
    return;
  }
  if (const uint32_t* row = find_row(ud::DECOMPOSITION, ud::DECOMPOSITION_SIZE, c)) {
    // The first part may decompose again: U+1EA5 gives U+00E2 and U+0301, then U+00E2 gives "a"
    // and U+0302. A zero second part marks a one-character mapping.
    decompose(out, row[1]);
    if (row[2] != 0) decompose(out, row[2]);
    return;
  }
  out.push_back(c);
}

// The composite of a pair, or 0.
char32_t compose_pair(char32_t a, char32_t b) noexcept {
  if (a >= L_BASE && a < L_BASE + L_COUNT && b >= V_BASE && b < V_BASE + V_COUNT)
    return S_BASE + ((a - L_BASE) * V_COUNT + (b - V_BASE)) * T_COUNT;
  // Adds a trailing consonant to a syllable without one: U+D558 and U+11AB give U+D558 + 4 =
  // U+D55C.
  if (a >= S_BASE && a < S_BASE + S_COUNT && (a - S_BASE) % T_COUNT == 0 && b > T_BASE &&
      b < T_BASE + T_COUNT)
    return a + (b - T_BASE);
  const auto* begin = ud::COMPOSITION;
  const auto* end = begin + ud::COMPOSITION_SIZE;
  const auto* it = std::lower_bound(begin, end, std::pair{a, b},
                                    [](const uint32_t (&row)[3], std::pair<char32_t, char32_t> v) {
                                      return row[0] < v.first ||
                                             (row[0] == v.first && row[1] < v.second);
                                    });
  return (it != end && (*it)[0] == a && (*it)[1] == b) ? (*it)[2] : 0;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decode_one(std::string_view s, size_t i, char32_t& c) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { c = b0; return 1; }
  // 0xC0 and 0xC1 could only start overlong forms, so they are refused along with stray
  // continuation bytes.
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (n == 0 || b0 > 0xF4 || i + n > s.size()) return 0;
  c = b0 & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest value for each length; anything less is an overlong form, such as E0 80 80.
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < MIN[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

const char* unicode_version() noexcept { return ud::UNICODE_VERSION; }

GeneralCategory general_category(char32_t c) noexcept {
  // packed_lookup would give the first run's category here, and is_assigned needs Cn.
  if (c > 0x10FFFF) return GeneralCategory::Cn;
  return static_cast<GeneralCategory>(
      packed_lookup(ud::GENERAL_CATEGORY, ud::GENERAL_CATEGORY_SIZE, c));
}

BidiClass bidi_class(char32_t c) noexcept {
  return static_cast<BidiClass>(packed_lookup(ud::BIDI_CLASS, ud::BIDI_CLASS_SIZE, c));
}

JoiningType joining_type(char32_t c) noexcept {
  return static_cast<JoiningType>(packed_lookup(ud::JOINING_TYPE, ud::JOINING_TYPE_SIZE, c));
}

uint8_t canonical_combining_class(char32_t c) noexcept {
  return packed_lookup(ud::COMBINING_CLASS, ud::COMBINING_CLASS_SIZE, c);
}

bool is_white_space(char32_t c) noexcept {
  return in_ranges(ud::WHITE_SPACE, ud::WHITE_SPACE_SIZE, c);
}

bool is_alphanumeric(char32_t c) noexcept {
  return in_ranges(ud::ALPHANUMERIC, ud::ALPHANUMERIC_SIZE, c);
}

bool is_assigned(char32_t c) noexcept { return general_category(c) != GeneralCategory::Cn; }

// Maps c by itself, so rules that look at neighbours, such as the one for final sigma, are not
// applied. LOWER_MULTI is tried first so that its mapping wins over a simple one; a row holds up
// to three characters, with zero ending a shorter one.
void append_lower_full(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  if (const uint32_t* row = find_row(ud::LOWER_MULTI, ud::LOWER_MULTI_SIZE, c)) {
    for (int k = 1; k < 4 && row[k] != 0; ++k) out.push_back(row[k]);
    return;
  }
  if (const uint32_t* row = find_row(ud::LOWER_SIMPLE, ud::LOWER_SIMPLE_SIZE, c)) {
    out.push_back(row[1]);
    return;
  }
  out.push_back(c);
}

std::u32string to_lower_full(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) append_lower_full(out, c);
  return out;
}

std::string to_lower_full(std::string_view utf8) {
  return utf32_to_utf8(to_lower_full(std::u32string_view(utf8_to_utf32(utf8))));
}

std::u32string nfc(std::u32string_view text) {
  std::u32string d;
  d.reserve(text.size());
  for (char32_t c : text) decompose(d, c);
  // Canonical ordering: stable sort of each run of non-starters.
  for (size_t i = 0; i < d.size();) {
    if (canonical_combining_class(d[i]) == 0) { ++i; continue; }
    size_t j = i;
    while (j < d.size() && canonical_combining_class(d[j]) != 0) ++j;
    // The sort must be stable because the order of marks with equal class carries meaning.
    std::stable_sort(d.begin() + i, d.begin() + j, [](char32_t a, char32_t b) {
      return canonical_combining_class(a) < canonical_combining_class(b);
    });
    i = j;
  }
  // Canonical composition.
  std::u32string out;
  out.reserve(d.size());
  // The index in out of the latest class 0 character; last_ccc is the class of the character
  // appended last.
  size_t starter = std::u32string::npos;
  int last_ccc = -1;
  for (char32_t c : d) {
    const int cc = canonical_combining_class(c);
    if (starter != std::u32string::npos &&
        (last_ccc < cc || (last_ccc == 0 && out.size() == starter + 1))) {
      // Not blocked: the previous character is the starter itself, or
      // every character since the starter has a lower class than c.
      if (char32_t comp = compose_pair(out[starter], c)) {
        // c is merged, not appended, so last_ccc stays as it was: "a", U+0323, U+0302 becomes
        // U+1EA1 and then U+1EAD.
        out[starter] = comp;
        continue;
      }
    }
    if (cc == 0) {
      starter = out.size();
      last_ccc = 0;
    } else {
      last_ccc = cc;
    }
    out.push_back(c);
  }
  return out;
}

std::string nfc(std::string_view utf8) {
  return utf32_to_utf8(nfc(std::u32string_view(utf8_to_utf32(utf8))));
}

// Returns a view into the caller's bytes, so it lasts only as long as they do. Bytes that do not
// decode count as text and stop the trimming at either end.
std::string_view trim_white_space(std::string_view s) noexcept {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    size_t n = decode_one(s, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    char32_t c;
    size_t n = decode_one(s, start, c);
    // The sequence must reach exactly to end: for U+3000 (E3 80 80) start is end - 3 and the
    // length is 3. A shorter one means stray bytes follow it.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vantro
