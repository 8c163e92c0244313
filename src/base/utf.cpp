/*
 * Converts text between UTF-8, UTF-16, UTF-32 and wide strings by way of single code points. The
 * decoders hand each code point to a sink, and the append functions encode it into the output
 * string. Broken input turns into U+FFFD on the way and never stops a conversion. The validity
 * check runs the same UTF-8 decoder and looks for substitutions.
 */
#include "base/utf.hpp"

namespace vantro {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i past it; a maximal invalid
// subpart yields U+FFFD.
char32_t decode_one(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int needed;
  char32_t cp;
  // Bounds for the next continuation byte; some leads narrow them for the second byte only.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    cp = lead & 0x0F;
    // E0 followed by less than A0 would be an overlong form of a value below U+0800.
    if (lead == 0xE0) lower = 0xA0;
    // ED followed by more than 9F would encode a surrogate.
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    cp = lead & 0x07;
    // The same overlong check for values below U+10000.
    if (lead == 0xF0) lower = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) upper = 0x8F;
  } else {
    // 80..C1 and F5..FF can't start a sequence; only this one byte is consumed.
    return kReplacement;
  }
  for (int n = 0; n < needed; ++n) {
    if (i >= text.size()) return kReplacement;
    unsigned char next = byte(i);
    // The offending byte is not consumed, so it is decoded again as a lead: E2 82 41 gives U+FFFD
    // and then 'A'.
    if (next < lower || next > upper) return kReplacement;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
    ++i;
  }
  return cp;
}

template <class Sink>
void decode_utf8(std::string_view text, Sink&& sink) {
  size_t i = 0;
  while (i < text.size()) sink(decode_one(text, i));
}

template <class Sink>
void decode_utf16(std::u16string_view text, Sink&& sink) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      sink(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      sink(kReplacement);
    } else {
      sink(unit);
    }
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // Replacing these first keeps the output well-formed whatever the caller passes, and bounds the
  // last branch to four bytes.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no UTF-8 byte yields more than one UTF-16 unit.
  out.reserve(text.size());
  decode_utf8(text, [&](char32_t cp) { append_utf16(out, cp); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: one unit can need three bytes, so the string may still grow.
  out.reserve(text.size());
  decode_utf16(text, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  decode_utf8(text, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = decode_one(text, i);
    // A real U+FFFD in the input is three bytes long; a substitution is not.
    if (cp == kReplacement && i - start != 3) return false;
    // A cut-off four-byte sequence such as F0 9F 98 also consumes three bytes, so length alone
    // doesn't prove a real U+FFFD.
    if (cp == kReplacement && text.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::wstring utf8_to_wide(std::string_view text) {
  std::wstring out;
  if constexpr (sizeof(wchar_t) == 2) {
    for (char16_t unit : utf8_to_utf16(text)) out.push_back(static_cast<wchar_t>(unit));
  } else {
    decode_utf8(text, [&](char32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
  }
  return out;
}

std::string wide_to_utf8(std::wstring_view text) {
  if constexpr (sizeof(wchar_t) == 2) {
    std::u16string units(text.begin(), text.end());
    return utf16_to_utf8(units);
  } else {
    std::string out;
    for (wchar_t cp : text) append_utf8(out, static_cast<char32_t>(cp));
    return out;
  }
}

}  // namespace vantro
