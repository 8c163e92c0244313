#pragma once

// Punycode (RFC 3492) for one label, without the "xn--" prefix.
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

// None on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);
// None when the text is not valid Punycode (bad digit, overflow, a code
// point beyond U+10FFFF or a surrogate, or non-ASCII input).
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace vantro
