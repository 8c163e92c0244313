/*
 * Turns a domain name into its ASCII form in stages. Code points are mapped through a run table,
 * the mapped text is normalized and cut at dots, and each label is decoded if it carries the
 * Punycode prefix and then checked. The labels stay in Unicode form until the end because the Bidi
 * rule depends on the whole domain; only then are they encoded and joined. A failure at any stage
 * makes the result none.
 */
#include "url/idna.hpp"

#include <algorithm>
#include <vector>

#include "url/punycode.hpp"
#include "url/unicode.hpp"
#include "url/unicode_tables.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

namespace ud = unicode_data;

// lookup casts the low three bits of a table entry straight to this type, so the enumerators must
// keep the numbers the table uses.
enum Status : uint32_t {
  VALID, MAPPED, IGNORED, DEVIATION, DISALLOWED, STD3_VALID, STD3_MAPPED
};

struct Entry {
  Status status;
  std::u32string_view mapping;
};

// Finds the last run that starts at or before c; stepping back from upper_bound needs a first run
// that starts at 0. The data word holds the status in bits 0 to 2, the mapping length in bits 3 to
// 7 and the offset into IDNA_POOL above them: 0x511 means MAPPED, length 2, offset 5.
Entry lookup(char32_t c) {
  const auto* begin = ud::IDNA_RUNS;
  const auto* end = begin + ud::IDNA_RUNS_SIZE;
  const auto* it = std::upper_bound(begin, end, c, [](char32_t v, const uint32_t (&row)[2]) {
    return v < row[0];
  });
  const uint32_t data = (*(it - 1))[1];
  return {static_cast<Status>(data & 7),
          std::u32string_view(ud::IDNA_POOL + (data >> 8), (data >> 3) & 31)};
}

bool is_mark(char32_t c) {
  auto gc = general_category(c);
  return gc == GeneralCategory::Mn || gc == GeneralCategory::Mc || gc == GeneralCategory::Me;
}

// Applies the Bidi rule to one label. The first character sets the direction, trailing nonspacing
// marks are passed over to find the last character that counts, and a right-to-left label may not
// mix European and Arabic digits (EN and AN). Left-to-right labels of a Bidi domain are held to it
// too, so "1a" fails there for starting with a digit.
bool bidi_ok(std::u32string_view label) {
  using B = BidiClass;
  if (label.empty()) return true;
  const B first = bidi_class(label[0]);
  if (first != B::L && first != B::R && first != B::AL) return false;
  const bool rtl = first != B::L;
  size_t end = label.size();
  while (end > 0 && bidi_class(label[end - 1]) == B::NSM) --end;
  if (end == 0) return false;
  const B last = bidi_class(label[end - 1]);
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    const B b = bidi_class(c);
    if (rtl) {
      if (b != B::R && b != B::AL && b != B::AN && b != B::EN && b != B::ES && b != B::CS &&
          b != B::ET && b != B::ON && b != B::BN && b != B::NSM)
        return false;
      has_en |= b == B::EN;
      has_an |= b == B::AN;
    } else if (b != B::L && b != B::EN && b != B::ES && b != B::CS && b != B::ET &&
               b != B::ON && b != B::BN && b != B::NSM) {
      return false;
    }
  }
  if (rtl) return (last == B::R || last == B::AL || last == B::EN || last == B::AN) &&
                  !(has_en && has_an);
  return last == B::L || last == B::EN;
}

// A joiner passes right after a virama (combining class 9). Otherwise ZWJ fails, and ZWNJ needs a
// joining letter on each side, with transparent characters (T) skipped in both searches.
bool joiners_ok(std::u32string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    if (i > 0 && canonical_combining_class(label[i - 1]) == 9) continue;  // after a virama
    if (c == 0x200D) return false;
    // ZWNJ: (L|D) T* ZWNJ T* (R|D)
    bool before = false;
    for (size_t j = i; j-- > 0;) {
      JoiningType t = joining_type(label[j]);
      if (t == JoiningType::T) continue;
      before = t == JoiningType::L || t == JoiningType::D;
      break;
    }
    bool after = false;
    for (size_t j = i + 1; j < label.size(); ++j) {
      JoiningType t = joining_type(label[j]);
      if (t == JoiningType::T) continue;
      after = t == JoiningType::R || t == JoiningType::D;
      break;
    }
    if (!before || !after) return false;
  }
  return true;
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// The validity criteria for one label, except the Bidi rule.
bool label_ok(std::u32string_view label, const IdnaOptions& o, bool transitional) {
  // An empty label passes here, so "a..b" is refused only when verify_dns_length is on.
  if (label.empty()) return true;
  // Mapped text was normalized already, but a label decoded from Punycode was not and must be in
  // NFC as it stands.
  if (nfc(label) != label) return false;
  if (o.check_hyphens) {
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
    if (label.front() == '-' || label.back() == '-') return false;
  } else if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
    return false;
  }
  if (is_mark(label[0])) return false;
  for (char32_t c : label) {
    if (c == '.') return false;
    const Status s = lookup(c).status;
    if (s == VALID || (s == DEVIATION && !transitional)) continue;
    if (s == STD3_VALID && !o.use_std3_ascii_rules) continue;
    return false;
  }
  if (o.check_joiners && !joiners_ok(label)) return false;
  return true;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain, const IdnaOptions& o) {
  if (!is_valid_utf8(domain)) return std::nullopt;
  // 1. Map.
  std::u32string mapped;
  bool error = false;
  for (char32_t c : utf8_to_utf32(domain)) {
    const Entry e = lookup(c);
    switch (e.status) {
      case VALID: mapped.push_back(c); break;
      case IGNORED: break;
      case MAPPED: mapped.append(e.mapping); break;
      case DEVIATION:
        // Transitional processing replaces these characters, such as "ß" by "ss"; otherwise they
        // stay and are encoded later.
        if (o.transitional) mapped.append(e.mapping);
        else mapped.push_back(c);
        break;
      case STD3_VALID:
        error |= o.use_std3_ascii_rules;
        mapped.push_back(c);
        break;
      case STD3_MAPPED:
        error |= o.use_std3_ascii_rules;
        if (o.use_std3_ascii_rules) mapped.push_back(c);
        else mapped.append(e.mapping);
        break;
      default: error = true; mapped.push_back(c); break;
    }
  }
  if (error) return std::nullopt;
  // 2. Normalize. 3. Break into labels. 4. Convert and validate.
  const std::u32string normalized = nfc(mapped);
  std::vector<std::u32string> labels;
  // A dot at the end gives a last, empty label, and joining the labels puts that dot back.
  for (size_t start = 0;;) {
    size_t dot = normalized.find(U'.', start);
    std::u32string_view label =
        std::u32string_view(normalized).substr(start, dot == std::u32string::npos
                                                          ? std::u32string::npos
                                                          : dot - start);
    std::u32string unicode_label;
    if (label.size() >= 4 && label.substr(0, 4) == U"xn--") {
      if (!is_ascii(label) || label.size() == 4) return std::nullopt;
      std::string ascii;
      for (char32_t c : label.substr(4)) ascii.push_back(static_cast<char>(c));
      auto decoded = punycode_decode(ascii);
      // The decoded label must need the prefix: "xn--abc-" decodes to plain "abc" and is refused.
      if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
      unicode_label = std::move(*decoded);
      // Passing false accepts deviation characters even in transitional mode, since the mapping
      // step saw only the encoded form of this label.
      if (!label_ok(unicode_label, o, false)) return std::nullopt;
    } else {
      unicode_label.assign(label.begin(), label.end());
      if (!label_ok(unicode_label, o, o.transitional)) return std::nullopt;
    }
    labels.push_back(std::move(unicode_label));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  // Runs after all labels are decoded: one label with R, AL or AN characters puts every label
  // under the rule, earlier ones too.
  if (o.check_bidi) {
    bool bidi_domain = false;
    for (const auto& label : labels)
      for (char32_t c : label) {
        const BidiClass b = bidi_class(c);
        bidi_domain |= b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN;
      }
    if (bidi_domain)
      for (const auto& label : labels)
        if (!bidi_ok(label)) return std::nullopt;
  }
  // ToASCII.
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('.');
    const auto& label = labels[i];
    if (is_ascii(label)) {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
    } else {
      auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
  }
  if (o.verify_dns_length) {
    std::string_view v(out);
    // One trailing dot counts toward neither limit. Lengths are those of the encoded text, so this
    // has to follow ToASCII.
    if (!v.empty() && v.back() == '.') v.remove_suffix(1);
    if (v.empty() || v.size() > 253) return std::nullopt;
    for (size_t start = 0;;) {
      size_t dot = v.find('.', start);
      size_t len = (dot == std::string_view::npos ? v.size() : dot) - start;
      if (len == 0 || len > 63) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return out;
}

}  // namespace vantro
