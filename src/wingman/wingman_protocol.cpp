/*
 * Turns one text frame into a typed Command and cleans up the helper's name for display. Both
 * accepted shapes, object and array, are reduced to the same form: a WIRE_NAMES entry and two
 * pointers to field values in declared order. build then checks types and ranges and makes the
 * variant, so the rules for a field are the same in either shape. Refusals come back as a
 * CommandParseError. The name functions are separate: filter_helper_name drops characters and
 * helper_display_name trims and supplies the default.
 */
#include "wingman/wingman_protocol.hpp"

#include <array>
#include <vector>

#include "base/json_strict.hpp"
#include "base/utf.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace {

using Json = nlohmann::ordered_json;
using Parsed = Result<Command, CommandParseError>;

Parsed refuse(std::string description) { return CommandParseError{std::move(description)}; }

// Integer fields take integer literals only; a minus sign only where the
// field's range goes below zero ("-0" is still a minus sign).
std::optional<uint64_t> read_unsigned(const Json& value, uint64_t max) {
  // Negative and fractional literals such as -1 or 1.0 have another JSON number type and stop
  // here, before the range is looked at.
  if (!value.is_number_unsigned()) return std::nullopt;
  return json_exact_uint(value, max);
}

std::optional<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

enum class Kind { request, pulse, move, button, wheel, key, release };

// One row describes a command for both shapes: the names match object members, while their order
// gives the array positions and the indexes build uses.
struct WireName {
  std::string_view name;
  Kind kind;
  std::array<std::string_view, 2> fields;  // in declared order; empty names unused
  size_t field_count;
};

constexpr std::array<WireName, 7> WIRE_NAMES{{
    {"request", Kind::request, {"minutes", "helper"}, 2},
    {"pulse", Kind::pulse, {}, 0},
    {"move", Kind::move, {"x", "y"}, 2},
    {"button", Kind::button, {"button", "down"}, 2},
    {"wheel", Kind::wheel, {"delta", ""}, 1},
    {"key", Kind::key, {"key", "down"}, 2},
    {"release", Kind::release, {}, 0},
}};

const WireName* find_wire_name(const Json& value) {
  std::optional<std::string_view> text = json_string(value);
  if (!text) return nullptr;
  for (const WireName& w : WIRE_NAMES) {
    if (w.name == *text) return &w;
  }
  return nullptr;
}

// The variant from its fields in declared order; a null entry is a field
// that was not given.
Parsed build(const WireName& w, const std::array<const Json*, 2>& f) {
  switch (w.kind) {
    case Kind::pulse:
      return Command{wingman::Pulse{}};
    case Kind::release:
      return Command{wingman::Release{}};
    case Kind::request: {
      wingman::Request r;
      // Absent and null mean the same for request, so ["request",null,"Ann"] sets the helper and
      // leaves the minutes to the session's default.
      if (f[0] != nullptr && !f[0]->is_null()) {
        // Checks only that the value fits the byte; the session decides which minutes it accepts.
        auto minutes = read_unsigned(*f[0], 255);
        if (!minutes) return refuse("minutes is not an integer 0 to 255");
        r.minutes = static_cast<uint8_t>(*minutes);
      }
      if (f[1] != nullptr && !f[1]->is_null()) {
        auto helper = json_string(*f[1]);
        if (!helper) return refuse("helper is not a string");
        r.helper = std::string(*helper);
      }
      return Command{std::move(r)};
    }
    default:
      break;
  }
  // The kinds that reach this point need all their fields, so the second switch can dereference f
  // without further null checks. An explicit null passes here and is refused by the type checks.
  for (size_t i = 0; i < w.field_count; ++i) {
    if (f[i] == nullptr) return refuse(std::string(w.fields[i]) + " is missing");
  }
  switch (w.kind) {
    case Kind::move: {
      auto x = read_unsigned(*f[0], 65535);
      auto y = read_unsigned(*f[1], 65535);
      if (!x || !y) return refuse("x and y must be integers 0 to 65535");
      return Command{wingman::Move{static_cast<uint16_t>(*x), static_cast<uint16_t>(*y)}};
    }
    case Kind::button: {
      auto button = read_unsigned(*f[0], 255);
      auto down = read_bool(*f[1]);
      if (!button || !down) return refuse("button must be an integer 0 to 255 and down a boolean");
      return Command{wingman::Button{static_cast<uint8_t>(*button), *down}};
    }
    case Kind::wheel: {
      // The one signed field, so it bypasses read_unsigned: -120 is accepted, -32769 is not.
      auto delta = json_exact_int(*f[0], -32768, 32767);
      if (!delta) return refuse("delta must be an integer -32768 to 32767");
      return Command{wingman::Wheel{static_cast<int16_t>(*delta)}};
    }
    case Kind::key: {
      auto key = read_unsigned(*f[0], 65535);
      auto down = read_bool(*f[1]);
      if (!key || !down) return refuse("key must be an integer 0 to 65535 and down a boolean");
      return Command{wingman::Key{static_cast<uint16_t>(*key), *down}};
    }
    default:
      return refuse("unreachable");
  }
}

// Works in two passes because the type may come after the fields, and the field names to look for
// depend on it.
Parsed parse_object(const JsonDocument& doc) {
  const Json* type = nullptr;
  for (const JsonMember& m : doc.members) {
    if (m.name != "type") continue;
    // Refuses a repeated type instead of letting one of them win, so {"type":"pulse","type":"key"}
    // is no command at all.
    if (type != nullptr) return refuse("a second type member");
    type = &m.value;
  }
  if (type == nullptr) return refuse("no type member");
  const WireName* w = find_wire_name(*type);
  if (w == nullptr) return refuse("unknown type");
  std::array<const Json*, 2> fields{nullptr, nullptr};
  for (const JsonMember& m : doc.members) {
    for (size_t i = 0; i < w->field_count; ++i) {
      // Members that match no declared field are skipped, so {"type":"pulse","x":1} is still a
      // pulse.
      if (m.name != w->fields[i]) continue;
      if (fields[i] != nullptr) return refuse("a repeated field");
      fields[i] = &m.value;
    }
  }
  return build(*w, fields);
}

Parsed parse_array(const Json& array) {
  if (array.empty()) return refuse("an empty array");
  const WireName* w = find_wire_name(array[0]);
  if (w == nullptr) return refuse("unknown type");
  size_t given = array.size() - 1;
  // Only request may leave fields out, from the end. ["move",10,20] has two given and fits;
  // ["move",10] has one and is refused, as is ["pulse",1].
  bool fits = w->kind == Kind::request ? given <= 2 : given == w->field_count;
  if (!fits) return refuse("wrong number of fields");
  std::array<const Json*, 2> fields{nullptr, nullptr};
  // The type sits at index 0, so field i is element i + 1. The pointers refer into the parsed
  // document, which outlives build.
  for (size_t i = 0; i < given; ++i) fields[i] = &array[i + 1];
  return build(*w, fields);
}

}  // namespace

Result<Command, CommandParseError> parse_wingman_command(std::string_view text) {
  std::optional<JsonDocument> doc = parse_json_members(text);
  if (!doc) return refuse("not one JSON value");
  if (doc->is_object) return parse_object(*doc);
  if (doc->value.is_array()) return parse_array(doc->value);
  return refuse("neither an object nor an array");
}

std::string filter_helper_name(std::string_view helper) {
  std::string kept;
  size_t count = 0;
  for (char32_t c : utf8_to_utf32(helper)) {
    // Counts kept code points, not bytes, so dropped characters use up none of the 32 and the
    // UTF-8 result can be longer than 32 bytes.
    if (count == 32) break;
    if (is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_') {
      append_utf8(kept, c);
      ++count;
    }
  }
  return kept;
}

std::string helper_display_name(const std::optional<std::string>& helper) {
  if (!helper) return std::string(DEFAULT_HELPER_NAME);
  std::string kept = filter_helper_name(*helper);
  // Trimming follows filtering because dropped characters can expose spaces: "! Ann" becomes "
  // Ann" and then "Ann", and "! !" ends up empty and takes the default.
  std::string_view trimmed = trim_white_space(kept);
  if (trimmed.empty()) return std::string(DEFAULT_HELPER_NAME);
  return std::string(trimmed);
}

}  // namespace vantro
