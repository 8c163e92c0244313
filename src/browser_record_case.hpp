#pragma once

#include <string>
#include <string_view>

namespace vantro {

// Unicode's default lower-case mapping of every character (not only ASCII).
// Final-sigma context is not applied: Σ always becomes σ.
std::u32string unicode_lower(std::u32string_view text);
std::string unicode_lower_utf8(std::string_view text);

}  // namespace vantro
