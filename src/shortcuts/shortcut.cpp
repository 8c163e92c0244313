/*
 * Names, validates, polls and converts key combinations. Validation rests on naming: a key without
 * a name cannot be part of a valid shortcut, so adding or removing a name also changes which
 * bindings register_shortcut will try. Reading JSON checks form and number ranges, and leaves
 * shortcut_is_valid to the caller.
 */
#include "shortcuts/shortcut.hpp"

#include "base/json_strict.hpp"

namespace vantro {
namespace {

constexpr uint16_t VK_F1_CODE = 0x70;
constexpr uint16_t VK_F12_CODE = 0x7B;
constexpr uint16_t VK_F24_CODE = 0x87;
constexpr uint16_t VK_SHIFT_CODE = 0x10;
constexpr uint16_t VK_CONTROL_CODE = 0x11;
constexpr uint16_t VK_MENU_CODE = 0x12;

struct NamedKey {
  uint16_t key;
  const char* name;
};

constexpr NamedKey NAMED_KEYS[] = {
    {0x08, "Backspace"}, {0x20, "Space"}, {0x21, "Page Up"}, {0x22, "Page Down"},
    {0x23, "End"},       {0x24, "Home"},  {0x25, "Left"},    {0x26, "Up"},
    {0x27, "Right"},     {0x28, "Down"},  {0x2D, "Insert"},
};

// Indexed by the modifier bits; Ctrl, Shift, Alt is the order shown.
constexpr const char* MODIFIER_TEXTS[8] = {
    "", "Alt", "Ctrl", "Ctrl+Alt", "Shift", "Shift+Alt", "Ctrl+Shift", "Ctrl+Shift+Alt",
};

bool is_function_key(uint16_t key) { return key >= VK_F1_CODE && key <= VK_F24_CODE; }

}  // namespace

std::optional<std::string> shortcut_key_name(uint16_t key) {
  // The virtual key codes of digits and letters equal their ASCII codes, so 0x41 becomes "A".
  if ((key >= 0x30 && key <= 0x39) || (key >= 0x41 && key <= 0x5A))
    return std::string(1, static_cast<char>(key));
  // Subtracting 0x6F gives the number: 0x78 is F9. F12 gets no name and is therefore refused by
  // shortcut_is_valid.
  if (is_function_key(key) && key != VK_F12_CODE) return "F" + std::to_string(key - 0x6F);
  for (const NamedKey& named : NAMED_KEYS)
    if (named.key == key) return std::string(named.name);
  return std::nullopt;
}

std::string shortcut_label(uint32_t modifiers, uint16_t key) {
  std::string name = shortcut_key_name(key).value_or(std::string());
  if (modifiers == 0) return name;
  // The bound keeps the index inside the eight entries, as this function may be given modifiers
  // that were not validated.
  const char* text = modifiers < 8 ? MODIFIER_TEXTS[modifiers] : "";
  return std::string(text) + "+" + name;
}

bool shortcut_is_valid(const Shortcut& shortcut) noexcept {
  if (shortcut.modifiers > 7) return false;
  if (!shortcut_key_name(shortcut.key)) return false;
  // A bare key is accepted only from the function key range: F5 alone passes, while A needs a
  // modifier.
  return shortcut.modifiers != 0 || is_function_key(shortcut.key);
}

// Extra modifiers do not count against a match: with Ctrl+Shift+F9 down, Ctrl+F9 is held too.
bool shortcut_held(uint32_t modifiers, uint16_t key, HotKeyApi& api) {
  // The generic modifier codes count the left and the right key alike.
  if (!api.key_down(key)) return false;
  if ((modifiers & MODIFIER_CTRL) != 0 && !api.key_down(VK_CONTROL_CODE)) return false;
  if ((modifiers & MODIFIER_SHIFT) != 0 && !api.key_down(VK_SHIFT_CODE)) return false;
  if ((modifiers & MODIFIER_ALT) != 0 && !api.key_down(VK_MENU_CODE)) return false;
  return true;
}

// Takes either an object with both members, where further ones are ignored, or an array in the
// order key, modifiers. So [120, 6] reads as Ctrl+Shift+F9.
std::optional<Shortcut> deserialize_shortcut(const nlohmann::ordered_json& value) {
  const nlohmann::ordered_json* key = nullptr;
  const nlohmann::ordered_json* modifiers = nullptr;
  if (value.is_object()) {
    // Duplicate member names never get this far: the strict parser refuses
    // them.
    auto k = value.find("key");
    auto m = value.find("modifiers");
    if (k == value.end() || m == value.end()) return std::nullopt;
    key = &*k;
    modifiers = &*m;
  } else if (value.is_array()) {
    if (value.size() != 2) return std::nullopt;
    key = &value[0];
    modifiers = &value[1];
  } else {
    return std::nullopt;
  }
  // The two limits are the widths of the Shortcut fields that the values are cast to.
  auto key_value = json_exact_uint(*key, 0xFFFF);
  auto modifier_value = json_exact_uint(*modifiers, 0xFFFFFFFFu);
  if (!key_value || !modifier_value) return std::nullopt;
  return Shortcut{static_cast<uint16_t>(*key_value), static_cast<uint32_t>(*modifier_value)};
}

nlohmann::ordered_json serialize_shortcut(const Shortcut& shortcut) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = shortcut.key;
  out["modifiers"] = shortcut.modifiers;
  return out;
}

}  // namespace vantro
