#include <gtest/gtest.h>

#include <vector>

#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

using namespace vantro;

TEST(MainWindowPoster, PostsOnlyOnceAPosterIsSetAndReportsItsAnswer) {
  set_main_window_poster(nullptr);
  EXPECT_FALSE(post_to_main_window(WM_APP_PAGE_COUNT));
  std::vector<uint32_t> posted;
  bool answer = true;
  set_main_window_poster([&](uint32_t message) {
    posted.push_back(message);
    return answer;
  });
  EXPECT_TRUE(post_to_main_window(WM_APP_PAGE_COUNT));
  answer = false;
  EXPECT_FALSE(post_to_main_window(WM_APP_KEY_COMMAND));
  EXPECT_EQ(posted, (std::vector<uint32_t>{WM_APP_PAGE_COUNT, WM_APP_KEY_COMMAND}));
  set_main_window_poster(nullptr);
  EXPECT_FALSE(post_to_main_window(WM_APP_PAGE_COUNT));
}
