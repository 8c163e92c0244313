#include "app/browser_windows.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

// Takes visible last so that it can default to true, while WindowCandidate itself wants it second.
WindowCandidate window(std::uintptr_t handle, std::u16string cls, std::u16string title, std::uint32_t pid,
                       bool visible = true) {
  return WindowCandidate{handle, visible, std::move(cls), std::move(title), pid};
}

TEST(BrowserWindows, MatchTable) {
  const std::u16string chrome(BROWSER_WINDOW_CLASS);
  struct Case {
    const char* name;
    WindowCandidate window;
    // 0 lets every process through; another value must equal the window's pid.
    std::uint32_t filter;
    bool matches;
  };
  // Each row that must fail breaks one condition only, so the traced name points at the rule that
  // changed. The class has to match as a whole, the title only at its start, and both by exact
  // case.
  const Case cases[] = {
      {"app window", window(1, chrome, u"VantroChat \u2013 Lobby", 7), 0, true},
      {"title is the prefix alone", window(1, chrome, u"VantroChat", 7), 0, true},
      {"filter equal", window(1, chrome, u"VantroChat", 7), 7, true},
      {"filter other", window(1, chrome, u"VantroChat", 7), 8, false},
      {"hidden", window(1, chrome, u"VantroChat", 7, false), 0, false},
      {"other site", window(1, chrome, u"Mail - Inbox", 7), 0, false},
      {"other case", window(1, chrome, u"vantrochat", 7), 0, false},
      {"prefix later in title", window(1, chrome, u"About VantroChat", 7), 0, false},
      {"other class", window(1, u"Chrome_WidgetWin_0", u"VantroChat", 7), 0, false},
      {"class in other case", window(1, u"chrome_widgetwin_1", u"VantroChat", 7), 0, false},
      {"longer class", window(1, chrome + u"x", u"VantroChat", 7), 0, false},
      {"unpaired surrogate after the prefix", window(1, chrome, u"VantroChat \xD800", 7), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_app_browser_window(c.window, c.filter), c.matches);
  }
}

TEST(BrowserWindows, BuffersCutAt63And127Units) {
  const std::u16string long_text(200, u'a');
  EXPECT_EQ(seen_units(long_text, WINDOW_CLASS_BUFFER_UNITS).size(), 63u);
  EXPECT_EQ(seen_units(long_text, WINDOW_TITLE_BUFFER_UNITS).size(), 127u);
  EXPECT_EQ(seen_units(u"short", WINDOW_TITLE_BUFFER_UNITS), u"short");
  // A class that only begins with the browser's class is cut to 63 units and
  // still differs; a title is judged by its first 127 units.
  const std::u16string chrome(BROWSER_WINDOW_CLASS);
  EXPECT_FALSE(is_app_browser_window(window(1, chrome + std::u16string(100, u'x'), u"VantroChat", 0), 0));
  EXPECT_TRUE(is_app_browser_window(window(1, chrome, u"VantroChat" + long_text, 0), 0));
  // A surrogate pair that straddles the end keeps only its first half.
  std::u16string split(126, u' ');
  // The emoji takes two units, so split is 128 units long and the cut at 127 falls between its
  // halves.
  split += u"\U0001F600";
  EXPECT_EQ(seen_units(split, WINDOW_TITLE_BUFFER_UNITS).size(), 127u);
}

TEST(BrowserWindows, ProcessFilterFallsBackToEveryProcess) {
  const std::u16string chrome(BROWSER_WINDOW_CLASS);
  int enumerations = 0;
  const std::vector<WindowCandidate> windows{
      window(10, chrome, u"VantroChat", 5), window(11, chrome, u"Mail", 6), window(12, chrome, u"VantroChat 2", 6),
      window(13, u"Other", u"VantroChat", 6)};
  auto enumerate = [&] {
    ++enumerations;
    return windows;
  };
  // Under pid 6, window 11 fails by title and 13 by class. One match is enough to end the search
  // after a single listing.
  EXPECT_EQ(find_app_browser_windows(enumerate, 6), (std::vector<std::uintptr_t>{12}));
  EXPECT_EQ(enumerations, 1);
  // The browser that was started is gone: every process counts.
  enumerations = 0;
  // No window has pid 99, so a second pass without the filter lists the windows again. Windows 11
  // and 13 still fail there, as the fallback drops only the process rule.
  EXPECT_EQ(find_app_browser_windows(enumerate, 99), (std::vector<std::uintptr_t>{10, 12}));
  EXPECT_EQ(enumerations, 2);
  enumerations = 0;
  EXPECT_EQ(find_app_browser_windows(enumerate, 0), (std::vector<std::uintptr_t>{10, 12}));
  EXPECT_EQ(enumerations, 1);
  EXPECT_TRUE(find_app_browser_windows([] { return std::vector<WindowCandidate>{}; }, 3).empty());
}

TEST(BrowserWindows, ClosingOverEveryProcessKeepsToTheOwnProfile) {
  const std::u16string chrome(BROWSER_WINDOW_CLASS);
  // Process 5 runs on the program's profile, 6 is the user's own browser
  // showing the web app in a tab, 7 another process of the program's.
  const std::vector<WindowCandidate> windows{
      window(10, chrome, u"VantroChat \u2013 Lobby", 6), window(11, chrome, u"VantroChat", 5),
      window(12, chrome, u"VantroChat \u2013 Lobby", 6), window(13, chrome, u"Mail", 7),
      window(14, chrome, u"VantroChat 2", 5), window(15, chrome, u"VantroChat", 7)};
  auto enumerate = [&] { return windows; };
  std::vector<std::uint32_t> asked;
  auto own = [&](std::uint32_t pid) {
    asked.push_back(pid);
    return pid != 6;
  };
  // The recorded browser's own windows close without asking.
  EXPECT_EQ(find_app_browser_windows_to_close(enumerate, 6, own), (std::vector<std::uintptr_t>{10, 12}));
  EXPECT_TRUE(asked.empty());
  // It has none: the search over every process asks once per process.
  EXPECT_EQ(find_app_browser_windows_to_close(enumerate, 99, own), (std::vector<std::uintptr_t>{11, 14, 15}));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{6, 5, 7}));
  asked.clear();
  EXPECT_EQ(find_app_browser_windows_to_close(enumerate, 0, own), (std::vector<std::uintptr_t>{11, 14, 15}));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{6, 5, 7}));
  // Focusing keeps the search over every window of every process.
  EXPECT_EQ(find_app_browser_windows(enumerate, 99), (std::vector<std::uintptr_t>{10, 11, 12, 14, 15}));
  EXPECT_TRUE(find_app_browser_windows_to_close(enumerate, 99, [](std::uint32_t) { return false; }).empty());
}

}  // namespace
}  // namespace vantro
