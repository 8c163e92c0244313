// Every store finds its file under the same data folder, whatever form of
// absolute path LOCALAPPDATA holds, and none accepts a relative one.

#include <gtest/gtest.h>

#include "base/environment.hpp"
#include "base/local_app_data.hpp"
#include "browser_launch/browser_record.hpp"
#include "launch/last_room.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "voice_keys/voice_prefs.hpp"

namespace vantro {
namespace {

struct StoreCase {
  const wchar_t* local_app_data;
  // Null makes the test expect failure from all four lookups; otherwise it is the common folder
  // that each store's own file name is added to.
  const wchar_t* data_folder;  // null: not absolute
};

constexpr StoreCase CASES[] = {
#ifdef _WIN32
    {L"C:\\Users\\u\\AppData\\Local", L"C:\\Users\\u\\AppData\\Local\\VantroChat"},
    {L"C:\\Local\\", L"C:\\Local\\VantroChat"},
    {L"\\\\?\\C:\\users\\u\\Local", L"\\\\?\\C:\\users\\u\\Local\\VantroChat"},
    {L"\\\\server\\share\\u", L"\\\\server\\share\\u\\VantroChat"},
    {L"C:Local", nullptr},
    {L"\\Local", nullptr},
#else
    {L"/home/u/.local", L"/home/u/.local/VantroChat"},
    {L"/home/u/.local/", L"/home/u/.local/VantroChat"},
#endif
    {L"Local", nullptr},
    {L"", nullptr},
};

std::filesystem::path path_of(const std::wstring& text) { return path_from_wide(text); }

#ifdef _WIN32
constexpr wchar_t SEP[] = L"\\";
#else
constexpr wchar_t SEP[] = L"/";
#endif

TEST(StorePaths, BuiltFromTheDataFolder) {
  for (const auto& c : CASES) {
    SCOPED_TRACE(wide_to_utf8(c.local_app_data));
    // Has to stand before the lookups that take no argument, since they read the variable. It ends
    // with each pass of the loop, so the old value is back before the next case is set.
    ScopedLocalAppData env(std::wstring(c.local_app_data));
    auto room = last_room_path();
    auto keys = shortcuts_path();
    auto browser = data_folder_from(std::wstring(c.local_app_data));
    auto voice = voice_prefs_path();
    if (c.data_folder == nullptr) {
      // ASSERT leaves the test on failure, so error() is read only from a result that holds one.
      ASSERT_FALSE(voice);
      EXPECT_EQ(voice.error().text(), "Local App Data is unavailable");
      ASSERT_FALSE(room);
      // The empty string lands here too: the variable is set but not absolute, which is
      // invalid_input and not the not_found of an unset one.
      EXPECT_EQ(room.error().kind, ErrorKind::invalid_input);
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error().text(), "Windows Local App Data folder is unavailable");
      EXPECT_FALSE(browser);
      continue;
    }
    const std::wstring folder = c.data_folder;
    ASSERT_TRUE(room);
    EXPECT_EQ(*room, path_of(folder + SEP + L"remembered" + SEP + L"last-room.dat"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, path_of(folder + SEP + L"shortcuts.json"));
    ASSERT_TRUE(voice);
    EXPECT_EQ(*voice, path_of(folder + SEP + L"voice-keys.json"));
    ASSERT_TRUE(browser);
    // data_folder_from gets the value as an argument and yields the bare data folder;
    // browser_profile_folder then adds the last part.
    EXPECT_EQ(*browser, path_of(folder));
    EXPECT_EQ(browser_profile_folder(*browser), path_of(folder + SEP + L"Browser"));
  }
}

TEST(StorePaths, UnsetVariable) {
  ScopedLocalAppData env(std::nullopt);
  auto room = last_room_path();
  ASSERT_FALSE(room);
  // Unset is told apart from set but unusable, so a caller can tell the two failures from the kind
  // alone.
  EXPECT_EQ(room.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(shortcuts_path());
  EXPECT_FALSE(voice_prefs_path());
  EXPECT_FALSE(data_folder_from(std::nullopt));
}

}  // namespace
}  // namespace vantro
