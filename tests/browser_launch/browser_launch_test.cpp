/*
 * Checks how find_browser picks an installed browser from environment roots and a file check.
 * FakeSystem supplies both through a BrowserLookup and logs each path asked about, so tests can
 * verify the search order as well as the result. The last test swaps in the real file check and
 * works on a temporary folder.
 */
#include "browser_launch/browser_launch.hpp"

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantro {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::wstring ROOT_X86 = L"C:\\Program Files (x86)";
const std::wstring ROOT_PF = L"C:\\Program Files";
// This root ends with a separator and the other two do not, so joining is exercised both ways.
const std::wstring ROOT_LAD = L"C:\\Users\\u\\AppData\\Local\\";
const std::wstring SEP = L"\\";
#else
const std::wstring ROOT_X86 = L"/pf86";
const std::wstring ROOT_PF = L"/pf";
const std::wstring ROOT_LAD = L"/home/u/local/";
const std::wstring SEP = L"/";
#endif
const std::wstring EDGE = L"Microsoft/Edge/Application/msedge.exe";
const std::wstring CHROME = L"Google/Chrome/Application/chrome.exe";

// An environment and a set of files; records every path it is asked about.
struct FakeSystem {
  std::map<std::wstring, std::wstring> env;
  std::set<std::wstring> files;
  std::vector<std::wstring> asked;

  // Both callbacks capture this, so the FakeSystem must outlive the lookup. Changes to env or
  // files between calls take effect in an existing lookup.
  BrowserLookup lookup() {
    return BrowserLookup{
        [this](const wchar_t* name) -> std::optional<std::wstring> {
          auto found = env.find(name);
          if (found == env.end()) return std::nullopt;
          return found->second;
        },
        [this](const fs::path& path) {
          // Logged before answering, so misses are recorded too.
          asked.push_back(path.wstring());
          return files.count(path.wstring()) != 0;
        },
    };
  }
};

// Builds the expected path, adding a separator only where the root lacks one.
std::wstring join(const std::wstring& root, const std::wstring& relative) {
  bool ends = !root.empty() && (root.back() == L'\\' || root.back() == L'/');
  return root + (ends ? L"" : SEP) + relative;
}

TEST(FindBrowser, RootsAreSearchedBeforeBrowsers) {
  FakeSystem system;
  system.env = {{L"ProgramFiles(x86)", ROOT_X86}, {L"ProgramFiles", ROOT_PF}, {L"LOCALAPPDATA", ROOT_LAD}};
  // Edge is present under the last root and Chrome under the second. Chrome wins because every
  // browser is tried under one root before the next root is looked at.
  system.files = {join(ROOT_LAD, EDGE), join(ROOT_PF, CHROME)};
  auto found = find_browser(system.lookup());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), join(ROOT_PF, CHROME));
  // The search stops at the first hit, so nothing under LOCALAPPDATA is asked about.
  const std::vector<std::wstring> order = {join(ROOT_X86, EDGE), join(ROOT_X86, CHROME), join(ROOT_PF, EDGE),
                                           join(ROOT_PF, CHROME)};
  EXPECT_EQ(system.asked, order);
}

TEST(FindBrowser, EdgeBeforeChromeUnderOneRoot) {
  FakeSystem system;
  system.env = {{L"ProgramFiles(x86)", ROOT_X86}};
  system.files = {join(ROOT_X86, CHROME), join(ROOT_X86, EDGE)};
  auto found = find_browser(system.lookup());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), join(ROOT_X86, EDGE));
}

TEST(FindBrowser, UnsetEmptyAndRelativeRootsAreSkipped) {
  FakeSystem system;
  // A relative or empty root would be looked up in the current directory.
  system.env = {{L"ProgramFiles(x86)", L""}, {L"ProgramFiles", L"Program Files"}, {L"LOCALAPPDATA", L"."}};
  // These are the paths that joining the bad roots would produce. The empty log below shows that
  // such roots are dropped before any file check, not just missed.
  system.files = {EDGE, CHROME, L"Program Files" + SEP + EDGE, L"." + SEP + EDGE};
  EXPECT_FALSE(find_browser(system.lookup()));
  EXPECT_TRUE(system.asked.empty());
#ifdef _WIN32
  // A root without a drive, or a drive without a root, is relative too.
  system.env = {{L"ProgramFiles", L"\\Program Files"}, {L"LOCALAPPDATA", L"C:Local"}};
  EXPECT_FALSE(find_browser(system.lookup()));
  EXPECT_TRUE(system.asked.empty());
  // UNC and device paths are absolute.
  system.env = {{L"ProgramFiles", L"\\\\server\\share"}};
  system.files = {L"\\\\server\\share\\" + CHROME};
  auto found = find_browser(system.lookup());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), L"\\\\server\\share\\" + CHROME);
#endif
}

TEST(FindBrowser, NothingFound) {
  FakeSystem system;
  EXPECT_FALSE(find_browser(system.lookup()));
  system.env = {{L"ProgramFiles", ROOT_PF}};
  EXPECT_FALSE(find_browser(system.lookup()));
  // The first call had no roots and asked nothing; the second asked for two browsers under one
  // root.
  EXPECT_EQ(system.asked.size(), 2u);
}

// The real file check: a directory named like the browser does not count.
TEST(FindBrowser, DirectoryNamedLikeTheBrowserIsPassedOver) {
  auto root = fs::absolute(fs::temp_directory_path()) / "vantro-find-browser-test";
  fs::remove_all(root);
  fs::create_directories(root / "Microsoft/Edge/Application/msedge.exe");
  fs::create_directories(root / "Google/Chrome/Application");
  auto system = system_browser_lookup();
  FakeSystem env;
  env.env[L"ProgramFiles"] = root.wstring();
  // Combines the fake environment with the real file check, so an installed browser on the test
  // machine cannot affect the result.
  BrowserLookup lookup{env.lookup().env, system.is_file};
  EXPECT_FALSE(find_browser(lookup));
  { std::ofstream(root / "Google/Chrome/Application/chrome.exe") << "x"; }
  // Edge comes first in the search, but its path is still a directory, so the search goes on to
  // Chrome.
  auto found = find_browser(lookup);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), (root / fs::path("Google/Chrome/Application/chrome.exe")).wstring());
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantro
