/*
 * Tests a single shortcut, a key code with a set of modifier bits: its name and label, whether it
 * may be used, whether it is held down now, and its JSON form. Most tests are tables of cases run
 * through one function. Labels and JSON reading accept shortcuts that the validity check refuses,
 * so those steps are tested apart from it.
 */
#include "shortcuts/shortcut.hpp"

#include <gtest/gtest.h>

#include "shortcuts/hot_key_fake_api.hpp"
#include "base/json_strict.hpp"

namespace vantro {
namespace {

TEST(ShortcutKeyName, NamesExactlyTheTableKeys) {
  int named = 0;
  // The counter is wider than the key type because a 16-bit one would wrap to 0 after 0xFFFF and
  // never end the loop.
  for (uint32_t key = 0; key <= 0xFFFF; ++key)
    if (shortcut_key_name(static_cast<uint16_t>(key))) ++named;
  // 10 digits, 26 letters, F1-F11 and F13-F24, 11 named keys.
  EXPECT_EQ(named, 10 + 26 + 23 + 11);

  struct Case {
    uint16_t key;
    const char* name;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0x30, "0"}, {0x39, "9"}, {0x41, "A"}, {0x5A, "Z"}, {0x70, "F1"}, {0x7A, "F11"},
           {0x7C, "F13"}, {0x87, "F24"}, {0x08, "Backspace"}, {0x20, "Space"},
           {0x21, "Page Up"}, {0x22, "Page Down"}, {0x23, "End"}, {0x24, "Home"},
           {0x25, "Left"}, {0x26, "Up"}, {0x27, "Right"}, {0x28, "Down"}, {0x2D, "Insert"}}) {
    EXPECT_EQ(shortcut_key_name(c.key), c.name) << c.key;
  }
  // Several of these sit just outside a named range: 0x2F before "0", 0x40 before "A", 0x5B after
  // "Z" and 0x88 after F24. 0x141 has the low byte of "A", so it catches a lookup that drops the
  // high byte.
  for (uint16_t key : {0x7B, 0x2E, 0x09, 0x0D, 0x1B, 0x60, 0xBA, 0x01, 0x10, 0x11, 0x12, 0x5B,
                       0x88, 0x2F, 0x40, 0x5B, 0x141})
    EXPECT_FALSE(shortcut_key_name(key)) << key;
}

TEST(ShortcutLabel, JoinsModifierTextAndName) {
  struct Case {
    uint32_t modifiers;
    uint16_t key;
    const char* label;
  };
  // Modifier text depends on the whole value, not on single bits: 0xFFFFFFFF contains Ctrl, Shift
  // and Alt yet gives only the bare "+". A key without a name leaves its part empty, as in
  // "Ctrl+".
  for (const Case& c : std::initializer_list<Case>{
           {0, 0x74, "F5"}, {0, 0x41, "A"}, {4, 0x41, "Shift+A"}, {2, 0x7B, "Ctrl+"},
           {0, 0x7B, ""}, {2, 0x2D, "Ctrl+Insert"}, {1, 0x20, "Alt+Space"},
           {5, 0x25, "Shift+Alt+Left"}, {7, 0x87, "Ctrl+Shift+Alt+F24"},
           {6, 0x77, "Ctrl+Shift+F8"}, {3, 0x41, "Ctrl+Alt+A"}, {2, 0x21, "Ctrl+Page Up"},
           {8, 0x77, "+F8"}, {0xFFFFFFFF, 0x41, "+A"}}) {
    EXPECT_EQ(shortcut_label(c.modifiers, c.key), c.label) << c.modifiers << " " << c.key;
  }
}

TEST(ShortcutIsValid, NeedsANamedKeyAndAModifierUnlessFunctionKey) {
  struct Case {
    uint32_t modifiers;
    uint16_t key;
    bool valid;
  };
  // Modifiers 9 is Alt plus the unknown bit 8 and is refused, so one known bit does not excuse an
  // unknown one.
  for (const Case& c : std::initializer_list<Case>{
           {0, 0x74, true}, {0, 0x70, true}, {0, 0x87, true}, {0, 0x41, false},
           {4, 0x41, true}, {2, 0x7B, false}, {0, 0x7B, false}, {2, 0x2E, false},
           {2, 0x2D, true}, {7, 0x87, true}, {8, 0x77, false}, {9, 0x41, false},
           {0, 0x20, false}, {1, 0x30, true}, {6, 0x0D, false}}) {
    // Shortcut takes the key first, while shortcut_label and shortcut_held take the modifiers
    // first.
    EXPECT_EQ(shortcut_is_valid({c.key, c.modifiers}), c.valid) << c.modifiers << " " << c.key;
  }
}

// Modifiers beyond the set do not matter: with Ctrl, Shift and Alt all down, F8 counts as held
// even for a set of 0.
TEST(ShortcutHeld, NeedsTheKeyAndEachModifierInTheSet) {
  testing::FakeHotKeyApi api;
  api.down = {0x77, 0x10, 0x11, 0x12};  // F8 with Ctrl, Shift and Alt
  EXPECT_TRUE(shortcut_held(6, 0x77, api));
  EXPECT_TRUE(shortcut_held(7, 0x77, api));
  EXPECT_TRUE(shortcut_held(0, 0x77, api));
  EXPECT_FALSE(shortcut_held(6, 0x76, api));

  api.down = {0x74};
  EXPECT_TRUE(shortcut_held(0, 0x74, api));
  EXPECT_FALSE(shortcut_held(2, 0x74, api));

  api.down = {0x77, 0x11};  // Shift up
  EXPECT_FALSE(shortcut_held(6, 0x77, api));
  api.down = {0x77, 0x10};  // Ctrl up
  EXPECT_FALSE(shortcut_held(6, 0x77, api));
  api.down = {0x41, 0x12};
  EXPECT_TRUE(shortcut_held(1, 0x41, api));
  api.down = {0x41};
  EXPECT_FALSE(shortcut_held(1, 0x41, api));
}

// Gives an empty result both for text that does not parse and for JSON that is not a shortcut, so
// callers cannot tell the two apart.
std::optional<Shortcut> read(const char* text) {
  auto json = parse_json_strict(text);
  if (!json) return std::nullopt;
  return deserialize_shortcut(*json);
}

TEST(ShortcutJson, ReadsObjectAndPairForms) {
  const Shortcut f8{0x77, 6};
  EXPECT_EQ(read(R"({"modifiers": 6, "key": 119, "extra": true})"), f8);
  EXPECT_EQ(read("[119, 6]"), f8);
  EXPECT_EQ(read(R"({"key": 65535, "modifiers": 4294967295})"), (Shortcut{0xFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(read(R"({"key": 65, "modifiers": 9})"), (Shortcut{65, 9}));  // not valid, still read
  // 65536 and 4294967296 are one past the 16-bit key and 32-bit modifier ranges; cut to size, both
  // would turn into 0. 119.0 is refused too, because a whole value written as a fraction is not an
  // integer here.
  for (const char* bad :
       {"[119]", "[119, 6, 0]", "[]", R"({"key": 119})", R"({"modifiers": 6})",
        R"({"key": 65536, "modifiers": 6})", R"({"key": 119, "modifiers": 4294967296})",
        R"({"key": -1, "modifiers": 6})", R"({"key": 119.5, "modifiers": 6})",
        R"({"key": 119.0, "modifiers": 6})", R"({"key": "119", "modifiers": 6})",
        R"({"key": null, "modifiers": 6})", R"([119, null])", "119", "null", "true", "\"F8\""}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  // A member given twice is refused by the strict parser itself.
  EXPECT_FALSE(read(R"({"key": 119, "key": 120, "modifiers": 6})"));
}

TEST(ShortcutJson, WritesKeyThenModifiers) {
  EXPECT_EQ(to_json_text(serialize_shortcut({0x77, 6})), R"({"key":119,"modifiers":6})");
  // The largest values must come out unsigned, not as -1.
  EXPECT_EQ(to_json_text(serialize_shortcut({0xFFFF, 0xFFFFFFFF})),
            R"({"key":65535,"modifiers":4294967295})");
}

}  // namespace
}  // namespace vantro
