/*
 * Reads JSON text in two stages: a cheap scan refuses unsuitable text first, then nlohmann's
 * parser runs with a callback that sees repeated member names before its DOM merges them. One
 * entry point refuses a text with any repeat; the other records repeats beside the members and
 * leaves the decision to its caller. The helpers after them work on the parsed result: they look
 * members up, take integers and strings out without conversion, and write values back as compact
 * text. Parse failures come back as an empty optional, since the parser's exceptions are switched
 * off.
 */
#include "base/json_strict.hpp"

#include <set>
#include <string>
#include <vector>

namespace vantro {
namespace {

// The text the library is given: without an allowed byte-order mark (the
// library would skip one on its own), none for a text that is refused.
std::optional<std::string_view> text_for_library(std::string_view text, StrictJsonOptions options) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (!options.allow_bom) return std::nullopt;
    text.remove_prefix(3);
  }
  if (!json_text_is_bounded(text)) return std::nullopt;
  return text;
}

}  // namespace

// One pass with a counter and a flag, without recursion, so the scan itself uses no more stack for
// a deeply nested text.
bool json_text_is_bounded(std::string_view text) noexcept {
  // Brackets count outside strings only; in a text that is not JSON the
  // count may be off, but the library refuses that text anyway.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return false;
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that the quote in \" does not end the string. The
        // loop's own NUL test never sees that byte, hence the separate test here.
        ++i;
        if (i < text.size() && text[i] == '\0') return false;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the 64th open bracket passes and the 65th is refused.
      if (++depth > JSON_DEPTH_LIMIT) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::ordered_json> parse_json_strict(std::string_view raw, StrictJsonOptions options) {
  auto text = text_for_library(raw, options);
  if (!text) return std::nullopt;
  // The library's DOM keeps the last of duplicate members; watch the keys
  // of every open object and fail on a repeat.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int /*depth*/, nlohmann::ordered_json::parse_event_t event,
                   nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case Event::object_start:
        // A fresh set for each object: {"a":{"a":1}} has no repeat, {"a":1,"a":2} has one.
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get_ref<const std::string&>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    // True keeps the value in the DOM; parsing goes on after a repeat and the result is refused at
    // the end.
    return true;
  };
  auto value = nlohmann::ordered_json::parse(text->begin(), text->end(), watch,
                                             /*allow_exceptions=*/false);
  if (duplicate || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<JsonDocument> parse_json_members(std::string_view raw, StrictJsonOptions options) {
  auto text = text_for_library(raw, options);
  if (!text) return std::nullopt;
  using Json = nlohmann::ordered_json;
  using Event = Json::parse_event_t;
  JsonDocument doc;
  // One frame per open container: the member names seen so far for an
  // object, none for an array.
  std::vector<std::optional<std::set<std::string>>> open;
  std::string pending_name;
  bool member_repeats = false;
  auto finish_member = [&](const Json& value) {
    doc.members.push_back(JsonMember{std::move(pending_name), value, member_repeats});
    // A moved-from string has unspecified content, so it is cleared explicitly.
    pending_name.clear();
    member_repeats = false;
  };
  // The depth is 0 for the top-level object's own start and end, and 1 for its keys and its
  // members' values. In {"a":1,"b":{"c":1,"c":2}}, "a" is finished by its value event; "b" waits
  // for its object_end at depth 1, by when the second "c" has set member_repeats.
  auto watch = [&](int depth, Event event, Json& parsed) {
    switch (event) {
      case Event::object_start:
        if (depth == 0) doc.is_object = true;
        open.emplace_back(std::set<std::string>{});
        break;
      case Event::array_start:
        open.emplace_back(std::nullopt);
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        if (depth == 1 && doc.is_object) finish_member(parsed);
        break;
      case Event::key:
        if (!parsed.is_string()) break;
        if (depth == 1 && doc.is_object) {
          pending_name = parsed.get_ref<const std::string&>();
        } else if (!open.empty() && open.back() &&
                   !open.back()->insert(parsed.get_ref<const std::string&>()).second) {
          doc.repeats_below = true;
          member_repeats = true;
        }
        break;
      case Event::value:
        if (depth == 1 && doc.is_object) finish_member(parsed);
        break;
    }
    return true;
  };
  doc.value = Json::parse(text->begin(), text->end(), watch, /*allow_exceptions=*/false);
  if (doc.value.is_discarded()) return std::nullopt;
  if (!doc.is_object) doc.members.clear();
  return doc;
}

bool has_repeated_name(const std::vector<JsonMember>& members) {
  std::set<std::string_view> seen;
  for (const auto& member : members) {
    if (!seen.insert(member.name).second) return true;
  }
  return false;
}

const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view name) {
  const JsonMember* found = nullptr;
  for (const auto& member : members) {
    // No early exit, so the last match wins, as in the DOM. The pointer is valid only while the
    // vector is unchanged.
    if (member.name == name) found = &member;
  }
  return found;
}

std::optional<uint64_t> json_exact_uint(const nlohmann::ordered_json& value, uint64_t max) {
  // Must come before the is_number_integer test, which is true for unsigned values as well.
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= max) return n;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<int64_t> json_exact_int(const nlohmann::ordered_json& value, int64_t min, int64_t max) {
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    // The sign of max is tested first: cast to unsigned, a max of -1 would become the largest
    // uint64_t and admit every n. Once n <= max holds, the cast of n to int64_t cannot overflow.
    if (max >= 0 && n <= static_cast<uint64_t>(max) && static_cast<int64_t>(n) >= min)
      return static_cast<int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n >= min && n <= max) return n;
  }
  return std::nullopt;
}

std::optional<std::string_view> json_string(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  // The view points into the value's own string, so it must not outlive or span a change of that
  // value.
  return std::string_view(value.get_ref<const std::string&>());
}

std::string to_json_text(const nlohmann::json& value) {
  // Indent -1 puts everything on one line. The replace handler writes U+FFFD for invalid UTF-8,
  // where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantro
