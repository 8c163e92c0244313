#pragma once

// Unicode character properties and transforms, from the tables that
// tools/gen_unicode_tables.py generates (see src/unicode_tables.cpp for the
// Unicode version). All functions are pure and may run on any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantro {

enum class GeneralCategory : uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn
};

enum class BidiClass : uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON,
  LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};

enum class JoiningType : uint8_t { U, C, D, L, R, T };

// The Unicode version the tables were made from, e.g. "15.0.0".
const char* unicode_version() noexcept;

GeneralCategory general_category(char32_t c) noexcept;
BidiClass bidi_class(char32_t c) noexcept;
JoiningType joining_type(char32_t c) noexcept;
uint8_t canonical_combining_class(char32_t c) noexcept;
// The White_Space property.
bool is_white_space(char32_t c) noexcept;
// Alphabetic, or a number (general category Nd, Nl or No).
bool is_alphanumeric(char32_t c) noexcept;
// Whether the code point is assigned (general category other than Cn).
bool is_assigned(char32_t c) noexcept;

// Full lower-case mapping: the simple mappings plus the unconditional
// entries of SpecialCasing (U+0130 becomes "i" and U+0307). Conditional
// mappings (final sigma, language-specific) are not applied.
void append_lower_full(std::u32string& out, char32_t c);
std::u32string to_lower_full(std::u32string_view text);
// The same on UTF-8 (invalid sequences become U+FFFD).
std::string to_lower_full(std::string_view utf8);

// Normalization Form C.
std::u32string nfc(std::u32string_view text);
std::string nfc(std::string_view utf8);

// Trims White_Space characters at both ends of UTF-8 text. Invalid bytes
// are not white space and stay.
std::string_view trim_white_space(std::string_view utf8) noexcept;

}  // namespace vantro
