/*
 * Checks the main window poster, the voice idle rule and the guard that counts open voice sockets.
 * A guard raises VOICE_SOCKETS and posts WM_APP_PAGE_COUNT; its release lowers the count, stamps
 * VOICE_IDLE_SINCE when no socket is left, and posts again. These values are global to the
 * process, so the tests depend on their order and put the count and the poster back when done.
 */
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
  // Both messages reached the poster, so the false result above was the poster's own answer and
  // not a skipped call.
  EXPECT_EQ(posted, (std::vector<uint32_t>{WM_APP_PAGE_COUNT, WM_APP_KEY_COMMAND}));
  // The poster captures locals by reference, so it must be cleared before they go out of scope.
  set_main_window_poster(nullptr);
  EXPECT_FALSE(post_to_main_window(WM_APP_PAGE_COUNT));
}

namespace {
using Clock = VoiceIdleSince::Clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Records the messages a guard posts.
struct PostLog {
  std::vector<uint32_t> messages;
  // The returned poster holds this, so a log has to outlive the guards it serves; the tests
  // declare it first.
  VoiceSocketGuard::Poster poster() {
    return [this](uint32_t message) {
      messages.push_back(message);
      return true;
    };
  }
};
}  // namespace

// Runs first: nothing has set the idle instant in this program yet.
TEST(VoiceBusy, NoSocketEverOpenIsIdle) {
  ASSERT_EQ(VOICE_SOCKETS.load(), 0u);
  ASSERT_FALSE(VOICE_IDLE_SINCE.get());
  EXPECT_FALSE(voice_busy(VOICE_IDLE_GRACE, Clock::now()));
}

TEST(VoiceBusy, GraceCountsToTheNanosecond) {
  const Clock::time_point closed = Clock::now();
  VOICE_IDLE_SINCE.set(closed);
  // The end of the grace is inclusive: 8 seconds after the close is still busy, one nanosecond
  // more is idle.
  EXPECT_TRUE(voice_busy(VOICE_IDLE_GRACE, closed));
  EXPECT_TRUE(voice_busy(VOICE_IDLE_GRACE, closed + seconds(8)));
  EXPECT_FALSE(voice_busy(VOICE_IDLE_GRACE, closed + seconds(8) + nanoseconds(1)));
  // An instant after "now" reads as no time elapsed.
  EXPECT_TRUE(voice_busy(VOICE_IDLE_GRACE, closed - seconds(100)));
  // An open socket is busy whatever the instant says.
  VOICE_SOCKETS = 1;
  EXPECT_TRUE(voice_busy(VOICE_IDLE_GRACE, closed + seconds(3600)));
  // Back to zero, because the guard tests below compare absolute counts.
  VOICE_SOCKETS = 0;
}

TEST(VoiceSocketGuard, CountsInAndOutAndStampsOnlyTheLastClose) {
  PostLog log;
  const Clock::time_point long_ago = Clock::now() - seconds(3600);
  // An instant an hour back cannot be confused with a fresh stamp, so a stamp made by the first
  // release would be noticed.
  VOICE_IDLE_SINCE.set(long_ago);
  auto first = count_voice_socket(log.poster());
  auto second = count_voice_socket(log.poster());
  EXPECT_EQ(VOICE_SOCKETS.load(), 2u);
  const Clock::time_point before = Clock::now();
  release_voice_socket(first);
  EXPECT_EQ(VOICE_SOCKETS.load(), 1u);
  EXPECT_EQ(VOICE_IDLE_SINCE.get(), long_ago);  // one socket is still open
  release_voice_socket(first);                   // a second release does nothing
  EXPECT_EQ(VOICE_SOCKETS.load(), 1u);
  release_voice_socket(second);
  EXPECT_EQ(VOICE_SOCKETS.load(), 0u);
  ASSERT_TRUE(VOICE_IDLE_SINCE.get());
  EXPECT_GE(*VOICE_IDLE_SINCE.get(), before);
  // Two starts and two ends, each followed by its own post.
  EXPECT_EQ(log.messages, std::vector<uint32_t>(4, WM_APP_PAGE_COUNT));
}

TEST(VoiceSocketGuard, ReleasesOnceWhenDroppedEvenAfterAMove) {
  PostLog log;
  {
    auto guard = count_voice_socket(log.poster());
    // The move hands over the duty to release. Two guards end with this block, but only one start
    // and one end are posted.
    auto moved = std::move(guard);
    EXPECT_EQ(VOICE_SOCKETS.load(), 1u);
  }
  EXPECT_EQ(VOICE_SOCKETS.load(), 0u);
  EXPECT_EQ(log.messages.size(), 2u);
  {
    auto guard = count_voice_socket(log.poster());
    // The guard is destroyed right after this explicit release and must not count down or post a
    // second time.
    release_voice_socket(guard);
  }
  EXPECT_EQ(VOICE_SOCKETS.load(), 0u);
  EXPECT_EQ(log.messages.size(), 4u);
}

TEST(VoiceSocketGuard, PostsThroughTheMainWindowByDefault) {
  std::vector<uint32_t> posted;
  set_main_window_poster([&](uint32_t message) {
    posted.push_back(message);
    return false;  // a failed post changes nothing
  });
  { auto guard = count_voice_socket(); }
  set_main_window_poster(nullptr);
  EXPECT_EQ(VOICE_SOCKETS.load(), 0u);
  EXPECT_EQ(posted, std::vector<uint32_t>(2, WM_APP_PAGE_COUNT));
}
