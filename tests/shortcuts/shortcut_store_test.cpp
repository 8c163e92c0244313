/*
 * Exercises the store that keeps three key bindings, clutch, whisper and echo, in a JSON file
 * under Local App Data. The file tests put raw bytes at file_, load them and compare the bindings,
 * then look at the file or folder to see what the call left behind. Saving is checked the other
 * way round, byte for byte and by loading again. The last two suites test the rules behind loading
 * without touching the disk: which sets of bindings are valid, and which key echo gets when the
 * file gives none. In the numbers, modifier bit 1 is Alt, 2 is Ctrl and 4 is Shift.
 */
#include "shortcuts/shortcut_store.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/local_app_data_fixture.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;

using testing::read_bytes;
using testing::set_local_app_data;
using testing::write_bytes;

// The base class supplies file_, folder_ and folder_names(). Suites that need no file use plain
// TEST instead of this fixture.
class ShortcutStore : public testing::LocalAppDataTest {
 protected:
  ShortcutStore() : LocalAppDataTest("shortcuts.json") {}
};

// Serves both as input for loading and as the expected output of saving, so indentation, member
// order and the absence of a final newline all matter. Key 119 is 0x77, F8, and modifiers 6 is
// Ctrl (2) plus Shift (4).
constexpr char DEFAULT_FILE[] =
    "{\n"
    "  \"clutch\": {\n"
    "    \"key\": 119,\n"
    "    \"modifiers\": 6\n"
    "  },\n"
    "  \"whisper\": {\n"
    "    \"key\": 121,\n"
    "    \"modifiers\": 6\n"
    "  },\n"
    "  \"echo\": {\n"
    "    \"key\": 118,\n"
    "    \"modifiers\": 6\n"
    "  }\n"
    "}";

TEST_F(ShortcutStore, MissingFileGivesTheDefaults) {
  EXPECT_EQ(load_shortcuts(), DEFAULT_BINDINGS);
  EXPECT_EQ(shortcut_label(DEFAULT_BINDINGS.clutch), "Ctrl+Shift+F8");
  EXPECT_EQ(shortcut_label(DEFAULT_BINDINGS.whisper), "Ctrl+Shift+F10");
  EXPECT_EQ(shortcut_label(DEFAULT_BINDINGS.echo), "Ctrl+Shift+F7");
  // Loading must not create the folder as a side effect; that is left to the first save.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(ShortcutStore, LoadsWellFormedFilesAndFillsEcho) {
  // The digit in each name is the function key, all with Ctrl+Shift: c7 is 0x76, which the JSON
  // below writes as 118.
  const Shortcut c7{0x76, 6}, c6{0x75, 6}, c5{0x74, 6}, c9{0x78, 6};
  struct Case {
    const char* text;
    StoredBindings expected;
  };
  // Without an echo, the first of F7, F6 and F5 that neither other action holds is used. With
  // clutch on 118 (F7) and whisper on 117 (F6), echo becomes F5; with whisper on 120 (F9) instead,
  // F6 is free and wins. A binding may be an object or a [key, modifiers] pair, and the whole file
  // may be a list in the order clutch, whisper, echo. A null echo counts as missing.
  const Case cases[] = {
      {DEFAULT_FILE, DEFAULT_BINDINGS},
      {R"({"clutch": {"key": 118, "modifiers": 6}, "whisper": {"key": 117, "modifiers": 6}})",
       {c7, c6, c5}},
      {R"({"clutch": {"key": 118, "modifiers": 6}, "whisper": {"key": 120, "modifiers": 6}})",
       {c7, c9, c6}},
      {R"({"clutch": {"key": 117, "modifiers": 6}, "whisper": {"key": 118, "modifiers": 6}})",
       {c6, c7, c5}},
      {R"({"clutch": {"key": 120, "modifiers": 6}, "whisper": {"key": 118, "modifiers": 6}})",
       {c9, c7, c6}},
      {R"({"clutch": [119, 6], "whisper": [121, 6]})", DEFAULT_BINDINGS},
      {R"({"clutch": [119, 6], "whisper": [121, 6], "echo": null})", DEFAULT_BINDINGS},
      {R"([[119, 6], [121, 6], null])", DEFAULT_BINDINGS},
      {R"([[65, 2], {"key": 66, "modifiers": 3}, [112, 0]])", {{65, 2}, {66, 3}, {112, 0}}},
      {R"({"version": 2, "echo": [67, 1], "whisper": [66, 4], "clutch": [65, 2]})",
       {{65, 2}, {66, 4}, {67, 1}}},
      // a skipped member is skipped whole, repeats inside it included
      {R"({"x": {"a": 1, "a": 2}, "clutch": [65, 2], "whisper": [66, 4], "echo": [67, 1], "y": [{"b": 1, "b": 1}]})",
       {{65, 2}, {66, 4}, {67, 1}}},
      {" \n\t{\"clutch\": [65, 2], \"whisper\": [66, 4], \"echo\": [67, 1]}\r\n ",
       {{65, 2}, {66, 4}, {67, 1}}},
  };
  fs::create_directories(folder_);
  for (const Case& c : cases) {
    write_bytes(file_, c.text);
    EXPECT_EQ(load_shortcuts(), c.expected) << c.text;
  }
}

// One bad binding discards the whole file: the result is the full set of defaults, not a mix with
// the bindings that could be read.
TEST_F(ShortcutStore, MalformedOrInvalidFileGivesDefaultsAndStaysUntouched) {
  // Most entries break one thing in an otherwise good file. A two-element list is refused although
  // an object may leave echo out, so the list form needs an explicit null. Under the validity
  // rule, 65 with 0 is a bare letter, 123 is F12 and 46 is 0x2E, neither of which has a key name,
  // and 8 lies outside the three modifier bits. The last three entries give two actions the same
  // key and modifiers.
  const char* bad[] = {
      // duplicate member, outside and inside a binding
      R"({"clutch": [65, 2], "clutch": [66, 2], "whisper": [67, 2], "echo": [68, 2]})",
      R"({"clutch": {"key": 65, "key": 66, "modifiers": 2}, "whisper": [67, 2], "echo": [68, 2]})",
      R"({"clutch": [65, 2], "whisper": [67, 2], "echo": {"key": 68, "modifiers": 2, "modifiers": 2}})",
      R"([[65, 2], {"key": 67, "key": 67, "modifiers": 2}, [68, 2]])",
      R"({"clutch": [65, 2], "whisper": [67, 2], "echo": [68, 2], "x": 1, "x": 1})",
      // byte-order mark
      "\xEF\xBB\xBF{\"clutch\": [65, 2], \"whisper\": [66, 2], \"echo\": [67, 2]}",
      // fraction
      R"({"clutch": {"key": 65.5, "modifiers": 2}, "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": {"key": 65, "modifiers": 2.0}, "whisper": [66, 2], "echo": [67, 2]})",
      // trailing text and a second value
      R"({"clutch": [65, 2], "whisper": [66, 2], "echo": [67, 2]} x)",
      R"({"clutch": [65, 2], "whisper": [66, 2], "echo": [67, 2]}{})",
      // wrong arity
      R"([[65, 2], [66, 2]])",
      R"([[65, 2], [66, 2], [67, 2], [68, 2]])",
      R"({"clutch": [65], "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": [65, 2, 0], "whisper": [66, 2], "echo": [67, 2]})",
      // missing or wrong members
      R"({"clutch": [65, 2], "echo": [67, 2]})",
      R"({"whisper": [65, 2], "echo": [67, 2]})",
      R"({"clutch": [65, 2], "whisper": null, "echo": [67, 2]})",
      R"({"clutch": [65, 2], "whisper": [66, 2], "echo": "F7"})",
      R"([[65, 2], [66, 2]], 1)",
      "", "null", "[]", "{}", "42",
      // the validity rule
      R"({"clutch": [65, 0], "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": [123, 2], "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": [46, 2], "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": [65, 8], "whisper": [66, 2], "echo": [67, 2]})",
      R"({"clutch": [118, 6], "whisper": [66, 2], "echo": [118, 6]})",
      R"({"clutch": [65, 2], "whisper": [65, 2], "echo": [67, 2]})",
      R"({"clutch": [65, 2], "whisper": [66, 2], "echo": [66, 2]})",
  };
  fs::create_directories(folder_);
  for (const char* text : bad) {
    write_bytes(file_, text);
    EXPECT_EQ(load_shortcuts(), DEFAULT_BINDINGS) << text;
    // The user's text must survive a failed load, so the defaults are returned but not written
    // back.
    EXPECT_EQ(read_bytes(file_), text);
    // No backup or temporary file may appear beside it either.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"shortcuts.json"});
  }
}

// A real file is a few hundred bytes; anything past 64 KiB is not read as
// bindings, however valid, and a deeply nested one never reaches the parser.
TEST_F(ShortcutStore, FileOverTheReadLimitGivesTheDefaultsAndStaysUntouched) {
  fs::create_directories(folder_);
  const std::string valid = R"({"clutch": [65, 2], "whisper": [66, 2], "echo": [67, 2]})";
  // Trailing spaces are legal JSON whitespace, so padding changes the size and nothing else. This
  // one fills the limit exactly and must still load, which makes the limit inclusive.
  std::string at_limit = valid + std::string(SHORTCUTS_MAX_FILE_BYTES - valid.size(), ' ');
  write_bytes(file_, at_limit);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(load_shortcuts(), (StoredBindings{{65, 2}, {66, 2}, {67, 2}}));
  // 65 * 1024 is 66560 bytes, 1 KiB past the limit, with content that would otherwise load.
  // Getting the defaults therefore shows that size alone decided.
  const std::string over = valid + std::string(65 * 1024 - valid.size(), ' ');
  // Ten MiB of opening brackets would mean over ten million nesting levels, enough to exhaust the
  // stack of a recursive parser.
  const std::string deep(10 * 1024 * 1024, '[');
  for (const std::string* text : {&over, &deep}) {
    write_bytes(file_, *text);
    EXPECT_EQ(load_shortcuts(), DEFAULT_BINDINGS) << text->size();
    EXPECT_EQ(fs::file_size(file_), text->size());
    EXPECT_EQ(folder_names(), std::vector<std::string>{"shortcuts.json"});
  }
}

TEST_F(ShortcutStore, WritesTheExactBytes) {
  EXPECT_EQ(serialize_shortcuts_json(DEFAULT_BINDINGS), DEFAULT_FILE);
  ASSERT_TRUE(save_shortcuts(DEFAULT_BINDINGS).ok());  // creates the folder
  EXPECT_EQ(read_bytes(file_), DEFAULT_FILE);

  // Covers a letter with Ctrl+Alt, Insert with Ctrl, and F24 (0x87, written as 135) with no
  // modifier, which is allowed for function keys. This save also has to replace the file left by
  // the first one.
  const StoredBindings custom{{0x41, 3}, {0x2D, 2}, {0x87, 0}};
  ASSERT_TRUE(save_shortcuts(custom).ok());
  EXPECT_EQ(read_bytes(file_),
            "{\n  \"clutch\": {\n    \"key\": 65,\n    \"modifiers\": 3\n  },\n"
            "  \"whisper\": {\n    \"key\": 45,\n    \"modifiers\": 2\n  },\n"
            "  \"echo\": {\n    \"key\": 135,\n    \"modifiers\": 0\n  }\n}");
  EXPECT_EQ(load_shortcuts(), custom);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"shortcuts.json"});
}

TEST_F(ShortcutStore, FailedRenameLeavesNoTemporaryFile) {
  // A file cannot be renamed over a folder that has something in it, so the save gets as far as
  // its last step and fails there.
  fs::create_directories(file_ / "blocker");  // a folder where the file belongs
  auto saved = save_shortcuts(DEFAULT_BINDINGS);
  ASSERT_FALSE(saved.ok());
  // The one name left is the blocking folder itself; a leftover temporary file would show up as a
  // second entry.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"shortcuts.json"});
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(ShortcutStore, UnusableLocalAppDataFailsSaveAndLoadsDefaults) {
  // A relative value would make the location depend on the current directory, so it is refused
  // with either kind of slash.
  for (const char* value : {"relative\\folder", "relative/folder", ""}) {
    fs::path relative(value);
    set_local_app_data(&relative.native());
    EXPECT_EQ(load_shortcuts(), DEFAULT_BINDINGS);
    // These bindings are valid, so the failure can come only from the folder.
    auto saved = save_shortcuts({{0x41, 2}, {0x42, 2}, {0x43, 2}});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "Windows Local App Data folder is unavailable");
    auto path = shortcuts_path();
    ASSERT_FALSE(path.ok());
  }
  set_local_app_data(nullptr);
  EXPECT_FALSE(shortcuts_path().ok());
  // The refused saves must not have created the folder under the current directory.
  EXPECT_FALSE(fs::exists(fs::path("relative")));
}

TEST_F(ShortcutStore, PathIsInTheVantroChatFolder) {
  auto path = shortcuts_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, file_);
}

TEST_F(ShortcutStore, CacheReadsTheFileOnce) {
  const StoredBindings first{{0x41, 2}, {0x42, 2}, {0x43, 2}};
  ASSERT_TRUE(save_shortcuts(first).ok());
  SavedShortcuts cache;
  EXPECT_FALSE(cache.loaded);
  EXPECT_EQ(cached_shortcuts(cache), first);
  EXPECT_TRUE(cache.loaded);
  // A second read would now yield the defaults, so getting the first bindings again proves the
  // answer came from the cache.
  write_bytes(file_, "garbage");
  EXPECT_EQ(cached_shortcuts(cache), first);
  const StoredBindings second{{0x44, 2}, {0x45, 2}, {0x46, 2}};
  replace_cached_shortcuts(cache, second);
  EXPECT_EQ(cached_shortcuts(cache), second);
  // A cache filled by a save is not read from the file.
  SavedShortcuts after_save;
  // The file still holds the garbage here, so a cache that ignored the replacement and read it
  // would return the defaults.
  replace_cached_shortcuts(after_save, second);
  EXPECT_EQ(cached_shortcuts(after_save), second);
}

// Two bindings clash only when key and modifiers both match. Each of the three possible pairs is
// tried, since a check of neighbours alone would miss clutch against echo.
TEST(ValidateShortcuts, PairsMustDifferThenEachBeValid) {
  EXPECT_TRUE(validate_shortcuts(DEFAULT_BINDINGS));
  EXPECT_FALSE(validate_shortcuts({{0x41, 2}, {0x41, 2}, {0x43, 2}}));
  EXPECT_FALSE(validate_shortcuts({{0x41, 2}, {0x42, 2}, {0x41, 2}}));
  EXPECT_FALSE(validate_shortcuts({{0x41, 2}, {0x42, 2}, {0x42, 2}}));
  EXPECT_TRUE(validate_shortcuts({{0x41, 2}, {0x41, 4}, {0x41, 1}}));  // same key, other mods
  EXPECT_FALSE(validate_shortcuts({{0x41, 2}, {0x42, 0}, {0x43, 2}}));
  EXPECT_FALSE(validate_shortcuts({{0x41, 2}, {0x42, 2}, {0x7B, 2}}));
}

// The arguments are clutch, then whisper. Two actions can take at most two of the three
// candidates, so one is left in each case.
TEST(FillMissingEcho, AvoidsTheOtherTwoActions) {
  const Shortcut f5{0x74, 6}, f6{0x75, 6}, f7{0x76, 6};
  EXPECT_EQ(fill_missing_echo(f7, f6), f5);
  EXPECT_EQ(fill_missing_echo(f7, {0x78, 6}), f6);
  EXPECT_EQ(fill_missing_echo(f6, f7), f5);
  EXPECT_EQ(fill_missing_echo({0x41, 2}, f7), f6);
  EXPECT_EQ(fill_missing_echo(DEFAULT_BINDINGS.clutch, DEFAULT_BINDINGS.whisper), f7);
  // Only Ctrl+Shift+F7 itself counts as taken.
  EXPECT_EQ(fill_missing_echo({0x76, 2}, {0x76, 4}), f7);
}

}  // namespace
}  // namespace vantro
