#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantro {

// UTF-8 and UTF-16 conversions. Invalid input (a broken UTF-8 sequence, a
// lone surrogate) becomes U+FFFD, one per maximal invalid subpart as the
// WHATWG Encoding Standard decodes; nothing is dropped silently.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Decoded code points of UTF-8 text (invalid parts as U+FFFD).
std::u32string utf8_to_utf32(std::string_view text);
// UTF-8 of code points; surrogates and values above U+10FFFF become U+FFFD.
std::string utf32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t code_point);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The platform's wide strings (UTF-16 on Windows, UTF-32 on Linux).
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace vantro
