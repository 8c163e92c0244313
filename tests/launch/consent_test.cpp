#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launch/consent.hpp"

using namespace vantro;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct Shown {
  std::string message;
  std::string caption;
  ConsentIcon icon;
};

// A scripted box and a clock that moves only when told. The throttles are
// program-wide, so each test starts an hour after the previous one ended
// (past every gap and decline) and uses keys of its own.
class Consent : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_now() += 1h;
    set_consent_seams({[this](std::string_view message, std::string_view caption, ConsentIcon icon) {
                         std::lock_guard lock(mutex_);
                         shown_.push_back({std::string(message), std::string(caption), icon});
                         const bool answer = answers_.empty() ? false : answers_.front();
                         if (!answers_.empty()) answers_.pop_front();
                         return answer;
                       },
                       [] { return clock_now(); }});
  }
  void TearDown() override { set_consent_seams({}); }

  static Clock::time_point& clock_now() {
    static Clock::time_point now = Clock::now();
    return now;
  }
  void advance(Clock::duration step) { clock_now() += step; }
  void answer(bool yes) { answers_.push_back(yes); }
  size_t shown_count() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }

  std::mutex mutex_;
  std::deque<bool> answers_;
  std::vector<Shown> shown_;
};

TEST_F(Consent, EachEntryPointShowsItsCaptionAndIconAndReturnsTheAnswer) {
  answer(true);
  EXPECT_TRUE(ask_consent("music-a", "Download yt-dlp?"));
  advance(1s);
  answer(false);
  EXPECT_FALSE(ask_wingman_consent("wingman-control https://a.example", "Let a helper control?"));
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].message, "Download yt-dlp?");
  EXPECT_EQ(shown_[0].caption, "VantroChat");
  EXPECT_EQ(shown_[0].icon, ConsentIcon::question);
  EXPECT_EQ(shown_[1].message, "Let a helper control?");
  EXPECT_EQ(shown_[1].caption, "Vantro Wingman");
  EXPECT_EQ(shown_[1].icon, ConsentIcon::warning);
}

TEST_F(Consent, NeedsOneWholeSecondAfterTheLastBoxClosed) {
  answer(true);
  ASSERT_TRUE(ask_consent("gap-a", "first"));
  advance(900ms);
  answer(true);
  EXPECT_FALSE(ask_consent("gap-b", "too soon"));
  EXPECT_EQ(shown_count(), 1u);
  // The refusal did not move the gap: 1.0 s after the close it shows.
  advance(100ms);
  EXPECT_TRUE(ask_consent("gap-b", "now"));
  EXPECT_EQ(shown_count(), 2u);
  // A clock that went backwards is refused too.
  advance(-5s);
  EXPECT_FALSE(ask_consent("gap-c", "backwards"));
  EXPECT_EQ(shown_count(), 2u);
}

TEST_F(Consent, ADeclineIsRememberedPerKeyForTenMinutes) {
  answer(false);
  ASSERT_FALSE(ask_consent("decline-a", "question"));
  advance(2s);
  answer(true);
  EXPECT_TRUE(ask_consent("decline-b", "another key shows at once"));
  advance(599s - 2s);
  EXPECT_FALSE(ask_consent("decline-a", "599 s later"));
  EXPECT_EQ(shown_count(), 2u);
  advance(1s);
  answer(false);
  EXPECT_FALSE(ask_consent("decline-a", "600 s later"));
  EXPECT_EQ(shown_count(), 3u);
  // The No just now started a new period.
  advance(300s);
  EXPECT_FALSE(ask_consent("decline-a", "within the new period"));
  EXPECT_EQ(shown_count(), 3u);
}

TEST_F(Consent, AYesForgetsTheDecline) {
  answer(false);
  ASSERT_FALSE(ask_consent("yes-a", "q"));
  advance(600s);
  answer(true);
  ASSERT_TRUE(ask_consent("yes-a", "q"));
  advance(1s);
  answer(false);
  EXPECT_FALSE(ask_consent("yes-a", "q"));  // shown: no decline is on record
  EXPECT_EQ(shown_count(), 3u);
  advance(599s);
  EXPECT_FALSE(ask_consent("yes-a", "q"));  // the new No counts from now
  EXPECT_EQ(shown_count(), 3u);
}

TEST_F(Consent, TheTwoEntryPointsShareTheirThrottles) {
  answer(false);
  ASSERT_FALSE(ask_wingman_consent("shared-a", "q"));
  answer(true);
  EXPECT_FALSE(ask_consent("shared-b", "within the gap of the other"));
  advance(1s);
  EXPECT_FALSE(ask_consent("shared-a", "declined through the other"));
  EXPECT_EQ(shown_count(), 1u);
}

// A question asked while another box is up is refused at once, and that
// refusal is not a decline.
TEST(ConsentWhileOpen, ASecondPromptIsRefusedWithoutBeingRemembered) {
  static Clock::time_point now = Clock::now() + 100h;
  std::mutex mutex;
  std::condition_variable changed;
  bool box_up = false;
  bool release = false;
  std::vector<std::string> shown;
  set_consent_seams({[&](std::string_view message, std::string_view, ConsentIcon) {
                       std::unique_lock lock(mutex);
                       shown.emplace_back(message);
                       if (message == "first") {
                         box_up = true;
                         changed.notify_all();
                         changed.wait(lock, [&] { return release; });
                       }
                       return true;
                     },
                     [] { return now; }});
  std::atomic<bool> first_answer{false};
  std::thread first([&] { first_answer = ask_consent("open-a", "first"); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return box_up; });
  }
  EXPECT_FALSE(ask_consent("open-b", "second"));
  EXPECT_FALSE(ask_wingman_consent("open-b", "second"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_TRUE(first_answer);
  // Set only between prompts: no other thread reads the clock now.
  now += 2s;
  EXPECT_TRUE(ask_consent("open-b", "second"));
  EXPECT_EQ(shown, (std::vector<std::string>{"first", "second"}));
  set_consent_seams({});
}

}  // namespace
