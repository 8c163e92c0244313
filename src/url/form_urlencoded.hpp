#pragma once

// The application/x-www-form-urlencoded format of the URL Standard.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro {

// The byte serializer: space becomes "+", ASCII letters, digits and
// "*-._" stay, every other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view bytes);

// Percent-decodes with "+" read as a space. Invalid "%" sequences stay as
// they are; the result is bytes (not checked for UTF-8).
std::string form_urldecode(std::string_view text);

// The parser: splits at "&", drops empty pieces, splits each at its first
// "=" (none: the value is empty) and decodes name and value, then reads
// them as UTF-8 (invalid sequences become U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// The serializer: "name=value" pairs joined by "&", each part encoded
// with form_urlencode.
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vantro
