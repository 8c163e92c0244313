#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantro {

// The most arrays and objects a JSON text may hold open at once. The
// program's own files and messages nest a few levels and yt-dlp's output a
// few more; the library copies and compares a value by recursion, so a
// deeper text could end the program on a thread's stack.
inline constexpr size_t JSON_DEPTH_LIMIT = 64;

// The check every JSON reader of the program makes before the library reads
// the text: no NUL byte anywhere (the library takes one for the end of the
// text and would ignore what follows it) and no more than JSON_DEPTH_LIMIT
// arrays and objects open at once. A text that fails it is refused as any
// other text that is not JSON.
bool json_text_is_bounded(std::string_view text) noexcept;

struct StrictJsonOptions {
  // A UTF-8 byte-order mark before the text is an error unless allowed.
  bool allow_bom = false;
};

// Parses a whole JSON text strictly: a duplicate member name in any object,
// text after the value, invalid UTF-8, a byte-order mark (unless allowed) or
// a text that fails json_text_is_bounded give nothing. Member order is kept.
std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view text,
                                                        StrictJsonOptions options = {});

// One member of a top-level object, as written in the text.
struct JsonMember {
  std::string name;
  nlohmann::ordered_json value;
  // Some object inside this member's value names a member twice (its value
  // then holds only the last of them).
  bool repeats_inside = false;
};

// A JSON text read for a reader that picks members by name and ignores the
// rest: the top-level value, and when it is an object, its members in order
// with repeated names kept as separate members.
struct JsonDocument {
  nlohmann::ordered_json value;  // for an object, the last of repeated members
  bool is_object = false;
  std::vector<JsonMember> members;  // empty unless is_object
  // Some object below the top level (inside a member or an array element)
  // names a member twice.
  bool repeats_below = false;
};

// Parses a whole JSON text as strictly as parse_json_strict (text after the
// value, invalid UTF-8, a lone surrogate escape, an empty text, a NUL byte,
// nesting beyond JSON_DEPTH_LIMIT or a byte-order mark unless allowed give
// nothing) but keeps repeated member names instead of refusing them: the
// reader decides which repeats matter, so a repeat inside a member it skips
// can be ignored with that member.
std::optional<JsonDocument> parse_json_members(std::string_view text, StrictJsonOptions options = {});

// Whether two of the members share a name.
bool has_repeated_name(const std::vector<JsonMember>& members);

// The last member of that name, or null.
const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view name);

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
