#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantro {

struct StrictJsonOptions {
  // A UTF-8 byte-order mark before the text is an error unless allowed.
  bool allow_bom = false;
};

// Parses a whole JSON text strictly: a duplicate member name in any object,
// text after the value, invalid UTF-8 or a byte-order mark (unless allowed)
// give nothing. Member order is kept.
std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view text,
                                                        StrictJsonOptions options = {});

// An exact integer in [0, max]: a JSON integer literal, never a number with
// a fraction or exponent (70.0 and 1e2 are not integers).
std::optional<uint64_t> json_exact_uint(const nlohmann::ordered_json& value, uint64_t max);
std::optional<int64_t> json_exact_int(const nlohmann::ordered_json& value, int64_t min, int64_t max);

// The text of a JSON string value, or nothing for another type.
std::optional<std::string_view> json_string(const nlohmann::ordered_json& value);

// Compact JSON text (UTF-8 kept, not escaped). nlohmann::json sorts object
// keys; ordered_json keeps insertion order.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace vantro
