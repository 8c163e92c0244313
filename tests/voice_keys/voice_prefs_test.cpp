#include "voice_keys/voice_prefs.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "base/local_app_data_fixture.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;

// The rows sit on both sides of each range edge, since an off-by-one there would name a wrong key:
// 0x39 is "9" but 0x3A has no name, and 0x7A is F11, 0x7B has none and 0x7C is F13. The last two
// codes lie above 0xFF, so a lookup that kept just the low byte would turn 0x0141 into "A" and
// fail.
TEST(VoiceKeyName, Table) {
  struct Case {
    uint16_t code;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {0x01, std::nullopt}, {0x02, std::nullopt}, {0x04, "Middle mouse"}, {0x05, "Mouse 4"},
      {0x06, "Mouse 5"},    {0x08, std::nullopt}, {0x09, std::nullopt},  {0x0D, std::nullopt},
      {0x10, std::nullopt}, {0x11, std::nullopt}, {0x12, std::nullopt},  {0x14, "Caps Lock"},
      {0x1B, std::nullopt}, {0x20, "Space"},      {0x21, "Page Up"},     {0x22, "Page Down"},
      {0x23, "End"},        {0x24, "Home"},       {0x25, std::nullopt},  {0x28, std::nullopt},
      {0x2D, "Insert"},     {0x2E, "Delete"},     {0x2F, std::nullopt},  {0x30, "0"},
      {0x39, "9"},          {0x3A, std::nullopt}, {0x40, std::nullopt},  {0x41, "A"},
      {0x5A, "Z"},          {0x5B, std::nullopt}, {0x5C, std::nullopt},  {0x5F, std::nullopt},
      {0x60, "Num 0"},      {0x69, "Num 9"},      {0x6A, std::nullopt},  {0x6F, std::nullopt},
      {0x70, "F1"},         {0x7A, "F11"},        {0x7B, std::nullopt},  {0x7C, "F13"},
      {0x87, "F24"},        {0x88, std::nullopt}, {0xA0, "Left Shift"},  {0xA1, "Right Shift"},
      {0xA2, "Left Ctrl"},  {0xA3, "Right Ctrl"}, {0xA4, std::nullopt},  {0xA5, std::nullopt},
      {0xBA, ";"},          {0xBB, std::nullopt}, {0xBC, ","},           {0xBD, std::nullopt},
      {0xBE, "."},          {0xBF, "/"},          {0xC0, "`"},           {0xDB, "["},
      {0xDC, "\\"},         {0xDD, "]"},          {0xDE, "'"},           {0xDF, std::nullopt},
      {0xFFFF, std::nullopt}, {0x0141, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_key_name(c.code), c.name) << std::hex << c.code;
  // The name is the bare backslash, one character; escaping it is left to whatever writes it into
  // JSON.
  EXPECT_EQ(voice_key_name(0xDC)->size(), 1u);
}

// A push-to-talk key may be absent, but a present one needs a voice name, so 0 and 0x0D fail. The
// two shortcuts are compared as pairs: 0x74 with 6 and 0x74 with 2 may stand together, while the
// same pair twice may not. A letter without modifiers is refused where F13 (0x7C) without them is
// accepted, 0x7B is refused with or without modifiers, and modifier value 8 is out of range.
TEST(VoicePrefsRule, Validity) {
  struct Case {
    VoicePrefs prefs;
    bool valid;
  };
  const Shortcut f5{0x74, 6}, f4{0x73, 6};
  const Case cases[] = {
      {DEFAULT_VOICE_PREFS, true},
      {{0x46, f5, f4}, true},
      {{0x04, f5, f4}, true},
      {{0, f5, f4}, false},
      {{0x0D, f5, f4}, false},
      {{0x7B, f5, f4}, false},
      {{std::nullopt, f5, f5}, false},
      {{std::nullopt, {0x41, 0}, f4}, false},
      {{std::nullopt, {0x7C, 0}, f4}, true},
      {{std::nullopt, {0x7B, 6}, f4}, false},
      {{std::nullopt, f5, {0x7B, 0}}, false},
      {{std::nullopt, {0x41, 8}, f4}, false},
      {{std::nullopt, f5, {0x74, 2}}, true},
  };
  // The -1 stands for an absent push-to-talk key in the failure text; it also widens the
  // expression to int, so the code prints as a number.
  for (const Case& c : cases)
    EXPECT_EQ(validate_voice_prefs(c.prefs), c.valid)
        << (c.prefs.ptt ? *c.prefs.ptt : -1) << " " << shortcut_label(c.prefs.mute) << " "
        << shortcut_label(c.prefs.deafen);
}

using testing::read_bytes;
using testing::set_local_app_data;
using testing::write_bytes;

class VoicePrefsStore : public testing::LocalAppDataTest {
 protected:
  VoicePrefsStore() : LocalAppDataTest("voice-keys.json") {}
};

// The exact text expected for the defaults, with no newline after the last brace. Keys are decimal
// here: 116 is 0x74 (F5) and 115 is 0x73 (F4).
constexpr char DEFAULT_FILE[] =
    "{\n"
    "  \"ptt\": null,\n"
    "  \"mute\": {\n"
    "    \"key\": 116,\n"
    "    \"modifiers\": 6\n"
    "  },\n"
    "  \"deafen\": {\n"
    "    \"key\": 115,\n"
    "    \"modifiers\": 6\n"
    "  }\n"
    "}";

TEST_F(VoicePrefsStore, MissingFileGivesTheDefaults) {
  const VoicePrefs prefs = load_voice_prefs();
  EXPECT_EQ(prefs, DEFAULT_VOICE_PREFS);
  EXPECT_FALSE(prefs.ptt.has_value());
  EXPECT_EQ(shortcut_label(prefs.mute), "Ctrl+Shift+F5");
  EXPECT_EQ(shortcut_label(prefs.deafen), "Ctrl+Shift+F4");
  // Loading must not create the folder; that is left to the first save.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(VoicePrefsStore, LoadsWellFormedFiles) {
  const Shortcut f5{0x74, 6}, f4{0x73, 6};
  struct Case {
    const char* text;
    VoicePrefs expected;
  };
  const Case cases[] = {
      {DEFAULT_FILE, DEFAULT_VOICE_PREFS},
      {R"({"mute": {"key": 116, "modifiers": 6}, "deafen": {"key": 115, "modifiers": 6}})",
       DEFAULT_VOICE_PREFS},
      // No "ptt" at all: no push-to-talk key, and the file's own mute and deafen.
      {R"({"mute": {"key": 65, "modifiers": 3}, "deafen": {"key": 66, "modifiers": 3}})",
       {std::nullopt, {0x41, 3}, {0x42, 3}}},
      {R"({"deafen": [66, 3], "mute": [65, 3]})", {std::nullopt, {0x41, 3}, {0x42, 3}}},
      {R"({"deafen": [65, 3], "ptt": 70, "mute": [124, 0]})", {0x46, {0x7C, 0}, {0x41, 3}}},
      {R"({"ptt": 4, "note": {"x": 1, "x": 2}, "mute": [116, 6], "deafen": [115, 6], "v": []})",
       {0x04, f5, f4}},
      {R"([220, {"key": 116, "modifiers": 6}, [115, 6]])", {0xDC, f5, f4}},
      {R"([null, [116, 6], [115, 6]])", DEFAULT_VOICE_PREFS},
      {" \r\n\t{\"ptt\": 32, \"mute\": [116, 6], \"deafen\": [115, 6]}\n\n ", {0x20, f5, f4}},
  };
  fs::create_directories(folder_);
  for (const Case& c : cases) {
    write_bytes(file_, c.text);
    EXPECT_EQ(load_voice_prefs(), c.expected) << c.text;
  }
}

// Many of these texts hold a valid push-to-talk key 70 beside one fault, so keeping the good
// members would show up as a difference from the defaults. The skipping of unknown members does
// not extend to known ones: a repeated ptt, mute, deafen or key spoils the file.
TEST_F(VoicePrefsStore, UnusableFileGivesAllDefaultsAndStaysUntouched) {
  std::vector<std::string> bad = {
      // a push-to-talk key without a voice name, out of range or not an integer
      R"({"ptt": 0, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": 13, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": 123, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": -1, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": 65536, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": 70.0, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": "F", "mute": [116, 6], "deafen": [115, 6]})",
      R"({"ptt": true, "mute": [116, 6], "deafen": [115, 6]})",
      // invalid combinations
      R"({"ptt": 70, "mute": [116, 6], "deafen": [116, 6]})",
      R"({"ptt": 70, "mute": [65, 0], "deafen": [115, 6]})",
      R"({"ptt": 70, "mute": [123, 0], "deafen": [115, 6]})",
      R"({"ptt": 70, "mute": [116, 9], "deafen": [115, 6]})",
      // members missing, repeated, or of the wrong shape
      R"({"ptt": 70, "deafen": [115, 6]})",
      R"({"ptt": 70, "mute": [116, 6]})",
      R"({"ptt": 70, "ptt": 71, "mute": [116, 6], "deafen": [115, 6]})",
      R"({"mute": [116, 6], "deafen": [115, 6], "mute": [117, 6]})",
      R"({"mute": {"key": 116, "key": 117, "modifiers": 6}, "deafen": [115, 6]})",
      R"({"mute": null, "deafen": [115, 6]})",
      R"({"mute": [116], "deafen": [115, 6]})",
      // arrays of the wrong length or with a repeat inside
      R"([70, [116, 6]])",
      R"([70, [116, 6], [115, 6], 1])",
      R"([70, {"key": 116, "key": 116, "modifiers": 6}, [115, 6]])",
      // not JSON, or more than one value
      R"({"mute": [116, 6], "deafen": [115, 6]} x)",
      R"({"mute": [116, 6], "deafen": [115, 6]}{})",
      "\xEF\xBB\xBF{\"mute\": [116, 6], \"deafen\": [115, 6]}",
      "", "{}", "[]", "null", "7",
  };
  // Longer than the store ever writes: not read at all.
  std::string padded = R"({"ptt": 70, "mute": [116, 6], "deafen": [115, 6]})";
  // Pads with spaces to exactly one byte over the limit. The JSON itself stays valid, so the
  // length alone must cause the refusal.
  padded.append(VOICE_PREFS_READ_LIMIT + 1 - padded.size(), ' ');
  bad.push_back(padded);
  fs::create_directories(folder_);
  for (const std::string& text : bad) {
    write_bytes(file_, text);
    EXPECT_EQ(load_voice_prefs(), DEFAULT_VOICE_PREFS) << text.substr(0, 80);
    // The user's bytes must survive a failed load, and the folder listing below shows that no
    // repaired or backup copy appears beside them.
    EXPECT_EQ(read_bytes(file_), text);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"voice-keys.json"});
  }
  // At the limit it is still read.
  padded.pop_back();
  write_bytes(file_, padded);
  // Key 0x46 can come only from the file, as the defaults have no push-to-talk key.
  EXPECT_EQ(load_voice_prefs().ptt, std::optional<uint16_t>(0x46));
}

TEST_F(VoicePrefsStore, WritesTheExactBytes) {
  EXPECT_EQ(serialize_voice_prefs_json(DEFAULT_VOICE_PREFS), DEFAULT_FILE);
  ASSERT_TRUE(save_voice_prefs(DEFAULT_VOICE_PREFS).ok());  // creates the folder
  const std::string written = read_bytes(file_);
  EXPECT_EQ(written, DEFAULT_FILE);
  // Eleven lines are joined by ten newlines, so there is none at the end.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 10);
  EXPECT_EQ(load_voice_prefs(), DEFAULT_VOICE_PREFS);

  // Differs from the defaults in every field, and both shortcuts sit at an edge: F13 with no
  // modifiers, and a letter that is valid only because it has some.
  const VoicePrefs custom{0xDC, {0x7C, 0}, {0x41, 3}};
  ASSERT_TRUE(save_voice_prefs(custom).ok());
  EXPECT_EQ(read_bytes(file_),
            "{\n  \"ptt\": 220,\n  \"mute\": {\n    \"key\": 124,\n    \"modifiers\": 0\n  },\n"
            "  \"deafen\": {\n    \"key\": 65,\n    \"modifiers\": 3\n  }\n}");
  EXPECT_EQ(load_voice_prefs(), custom);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"voice-keys.json"});
}

// A save writes the three known members from the struct and merges nothing from the old file, so
// an unknown member that a load tolerates is gone afterwards.
TEST_F(VoicePrefsStore, SaveDropsSkippedMembers) {
  fs::create_directories(folder_);
  write_bytes(file_, R"({"theme": "dark", "ptt": 70, "mute": [116, 6], "deafen": [115, 6]})");
  VoicePrefs prefs = load_voice_prefs();
  // Without this check a load that fell back to the defaults would also drop "theme", and the test
  // would pass for the wrong reason.
  ASSERT_EQ(prefs.ptt, std::optional<uint16_t>(0x46));
  ASSERT_TRUE(save_voice_prefs(prefs).ok());
  EXPECT_EQ(read_bytes(file_).find("theme"), std::string::npos);
}

TEST_F(VoicePrefsStore, FailedRenameLeavesNoTemporaryFile) {
  // A folder that is not empty cannot be replaced by a file, so the save gets as far as its last
  // step and fails there.
  fs::create_directories(file_ / "blocker");  // a folder where the file belongs
  auto saved = save_voice_prefs(DEFAULT_VOICE_PREFS);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"voice-keys.json"});
  EXPECT_TRUE(fs::is_directory(file_));
}

// Relative and empty values are refused with either kind of slash. Accepting one would place the
// file under whatever the current directory happens to be, which the last line checks for.
TEST_F(VoicePrefsStore, UnusableLocalAppDataFailsSaveAndLoadsDefaults) {
  for (const char* value : {"relative\\folder", "relative/folder", ""}) {
    fs::path relative(value);
    set_local_app_data(&relative.native());
    EXPECT_EQ(load_voice_prefs(), DEFAULT_VOICE_PREFS);
    // These preferences are valid, so the error must come from the folder and not from validation.
    auto saved = save_voice_prefs({0x46, {0x74, 6}, {0x73, 6}});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "Local App Data is unavailable");
  }
  set_local_app_data(nullptr);
  EXPECT_FALSE(voice_prefs_path().ok());
  EXPECT_FALSE(fs::exists(fs::path("relative")));
}

}  // namespace
}  // namespace vantro
