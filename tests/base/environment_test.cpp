/*
 * Checks how path text is classified, joined and converted to and from UTF-8, and how the data
 * folder is found from LOCALAPPDATA. Expected results are mostly written out as literals. One
 * table of path texts per platform drives both the platform's absolute-path test and the data
 * folder test, so a row added there is tried in both.
 */
#include "base/environment.hpp"

#include <gtest/gtest.h>

#include "base/local_app_data.hpp"

namespace vantro {
namespace {

struct PathCase {
  const wchar_t* text;
  bool absolute;
};

// Windows' own meaning of "absolute": a drive letter followed by a root, or
// a UNC or device path. A drive-relative or root-relative path depends on
// the current drive or folder.
constexpr PathCase WINDOWS_CASES[] = {
    {L"C:\\x", true},
    {L"c:/x", true},
    {L"C:\\", true},
    {L"C:x", false},
    {L"C:", false},
    {L"\\x", false},
    {L"/x", false},
    {L"x", false},
    {L"1:\\x", false},
    {L"\\\\server\\share\\x", true},
    {L"\\\\?\\C:\\x", true},
    {L"\\\\.\\pipe\\x", true},
    {L"//server/share", true},
    {L"", false},
};

#ifdef _WIN32
constexpr const PathCase* PLATFORM_CASES = WINDOWS_CASES;
constexpr size_t PLATFORM_CASE_COUNT = std::size(WINDOWS_CASES);
#else
// A drive path counts as relative here: it has no leading slash, and a backslash is an ordinary
// name character.
constexpr PathCase POSIX_CASES[] = {
    {L"/x", true}, {L"/", true}, {L"x", false}, {L"./x", false}, {L"", false}, {L"C:\\x", false},
};
constexpr const PathCase* PLATFORM_CASES = POSIX_CASES;
constexpr size_t PLATFORM_CASE_COUNT = std::size(POSIX_CASES);
#endif

// Runs on every platform, since the function under test takes the text alone.
TEST(AbsolutePath, WindowsRule) {
  for (const auto& c : WINDOWS_CASES) {
    EXPECT_EQ(is_absolute_windows_path_text(c.text), c.absolute) << wide_to_utf8(c.text);
  }
}

TEST(AbsolutePath, ThisPlatformsRuleForTextAndPath) {
  for (size_t i = 0; i < PLATFORM_CASE_COUNT; ++i) {
    const auto& c = PLATFORM_CASES[i];
    EXPECT_EQ(is_absolute_path_text(c.text), c.absolute) << wide_to_utf8(c.text);
    // The same row goes through a real path object, so the text check and the path check can't
    // drift apart.
    EXPECT_EQ(is_absolute_path(path_from_wide(c.text)), c.absolute) << wide_to_utf8(c.text);
  }
}

TEST(JoinPath, OneSeparatorBetweenAndDeviceRootsKept) {
#ifdef _WIN32
  EXPECT_EQ(join_path_text(L"C:\\a", L"b"), L"C:\\a\\b");
  EXPECT_EQ(join_path_text(L"C:\\a\\", L"b"), L"C:\\a\\b");
  EXPECT_EQ(join_path_text(L"C:/a/", L"b"), L"C:/a/b");
  // Comparing native() checks the exact code units; path equality on Windows would accept either
  // slash as the separator.
  EXPECT_EQ(join_path(std::filesystem::path(L"\\\\?\\C:\\a"), L"b").native(), L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(join_path(std::filesystem::path(L"\\\\server\\share"), L"b").native(), L"\\\\server\\share\\b");
#else
  EXPECT_EQ(join_path_text(L"/a", L"b"), L"/a/b");
  EXPECT_EQ(join_path_text(L"/a/", L"b"), L"/a/b");
  EXPECT_EQ(join_path(std::filesystem::path("/a"), L"b\u00e9").native(), "/a/b\xC3\xA9");
#endif
  // An empty base adds no separator, because "/b" or "\b" would turn a relative name into a rooted
  // one.
  EXPECT_EQ(join_path_text(L"", L"b"), L"b");
}

// UTF-8 text and a path name the same folder both ways, the native name
// written out in code units.
TEST(Utf8Path, ExactNameBothWays) {
  struct Case {
    const char* utf8;
    std::filesystem::path::string_type native;
  };
#ifdef _WIN32
  // The literal is split before "d" because a hex escape takes in every hex digit that follows.
  // The last row lies outside the 16-bit range: the four bytes F0 9D 84 9E become the surrogate
  // pair D834 DD1E.
  const Case cases[] = {
      {"C:\\Users\\G\xC3\xA4ste \xC5\x81\xC3\xB3" "d\xC5\xBA", L"C:\\Users\\G\u00e4ste \u0141\u00f3d\u017a"},
      {"C:\\\xE7\x94\xB0\xE4\xB8\xAD\\50%off", L"C:\\\u7530\u4e2d\\50%off"},
      {"C:\\\xF0\x9D\x84\x9E", std::wstring{L'C', L':', L'\\', wchar_t(0xD834), wchar_t(0xDD1E)}},
  };
#else
  const Case cases[] = {
      {"/home/G\xC3\xA4ste \xC5\x81\xC3\xB3" "d\xC5\xBA", "/home/G\xC3\xA4ste \xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"/\xF0\x9D\x84\x9E/50%off", "/\xF0\x9D\x84\x9E/50%off"},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(path_from_utf8(c.utf8).native(), c.native) << c.utf8;
    EXPECT_EQ(path_to_utf8(std::filesystem::path(c.native)), c.utf8);
  }
}

TEST(DataFolderPath, UnsetRelativeAndAbsoluteValues) {
  {
    ScopedLocalAppData env(std::nullopt);
    auto folder = data_folder_path();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::not_found);
  }
  for (size_t i = 0; i < PLATFORM_CASE_COUNT; ++i) {
    const auto& c = PLATFORM_CASES[i];
    // Declared inside the loop so that each row's value is undone before the next is set. The
    // empty row sets the variable to an empty text, which must give invalid_input, not the
    // not_found of an unset one.
    ScopedLocalAppData env(std::wstring(c.text));
    auto folder = data_folder_path();
    if (!c.absolute) {
      ASSERT_FALSE(folder) << wide_to_utf8(c.text);
      EXPECT_EQ(folder.error().kind, ErrorKind::invalid_input);
    } else {
      ASSERT_TRUE(folder) << wide_to_utf8(c.text);
      EXPECT_EQ(*folder, join_path(path_from_wide(c.text), L"VantroChat"));
    }
  }
}

}  // namespace
}  // namespace vantro
