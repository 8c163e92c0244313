#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shortcuts/hot_key_api.hpp"

namespace vantro {

// Modifier bits, with the values RegisterHotKey gives them.
inline constexpr uint32_t MODIFIER_ALT = 1;
inline constexpr uint32_t MODIFIER_CTRL = 2;
inline constexpr uint32_t MODIFIER_SHIFT = 4;

// One global key combination: a virtual-key code and a set of modifier bits
// (1 Alt, 2 Ctrl, 4 Shift). Values above 7 are kept as read but are never
// valid. Left and right modifier keys are not told apart.
struct Shortcut {
  uint16_t key = 0;
  uint32_t modifiers = 0;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The name of a key a shortcut may use ("A", "7", "F5", "Page Up"), or none.
// F12 has no name: Windows keeps it for the debugger.
std::optional<std::string> shortcut_key_name(uint16_t key);

// The text shown for a combination, such as "Ctrl+Shift+F8". A key without
// a name reads as the empty text, modifiers above 7 as an empty modifier
// part ("+F8").
std::string shortcut_label(uint32_t modifiers, uint16_t key);
inline std::string shortcut_label(const Shortcut& shortcut) {
  return shortcut_label(shortcut.modifiers, shortcut.key);
}

// Modifiers at most 7, a named key, and at least one modifier unless the key
// is one of F1 to F24.
bool shortcut_is_valid(const Shortcut& shortcut) noexcept;

// Whether the combination is down now: the main key, then Ctrl, Shift and
// Alt as far as they are in the set (extra modifiers do not matter). Reads
// the asynchronous key state; UI thread in this program.
bool shortcut_held(uint32_t modifiers, uint16_t key, HotKeyApi& api = system_hot_key_api());

// Reads {"key": k, "modifiers": m} (both required, other members skipped)
// or [k, m]. No validity rule is applied here.
std::optional<Shortcut> deserialize_shortcut(const nlohmann::ordered_json& value);

// {"key": k, "modifiers": m}, in that order.
nlohmann::ordered_json serialize_shortcut(const Shortcut& shortcut);

}  // namespace vantro
