#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/idle_exit.hpp"

using namespace vantro;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct FakeState {
  bool session_opened = false;
  std::optional<int> invite_window;
  void* splash_window = nullptr;
  std::optional<Clock::time_point> session_started_at;
};

// The main window's one-shot timer 343 on a clock that moves only when the
// test says; `run_for` fires the timer when its time comes, as the message
// loop would.
struct FakeWindow {
  Clock::time_point clock;
  std::optional<Clock::time_point> deadline;
  bool destroyed = false;
  std::optional<Clock::time_point> destroyed_at;

  void set_exit_timer(std::chrono::milliseconds delay) { deadline = clock + delay; }
  void kill_exit_timer() { deadline.reset(); }
  void destroy_main_window() {
    destroyed = true;
    destroyed_at = clock;
  }
  Clock::time_point now() const { return clock; }
};

class IdleExit : public ::testing::Test {
 protected:
  void SetUp() override {
    OPEN_PAGES = 0;
    VOICE_SOCKETS = 0;
    start = Clock::now() + 1000h;
    window.clock = start;
    VOICE_IDLE_SINCE.set(start - 1h);  // a voice socket closed long ago
  }

  // Moves the clock on, firing the timer at its deadline.
  void run_for(Clock::duration span) {
    const Clock::time_point end = window.clock + span;
    while (window.deadline && *window.deadline <= end && !window.destroyed) {
      window.clock = *window.deadline;
      idle::check_exit(state, window);
    }
    window.clock = end;
  }
  void pages(size_t count) {
    OPEN_PAGES = count;
    idle::on_page_count(state, window);
  }
  void voice_sockets(size_t count) {
    if (count == 0 && VOICE_SOCKETS.load() != 0) VOICE_IDLE_SINCE.set(window.clock);
    VOICE_SOCKETS = count;
    idle::on_page_count(state, window);
  }
  void open_session() {
    state.session_opened = true;
    state.session_started_at = window.clock;
  }

  FakeState state;
  FakeWindow window;
  Clock::time_point start;
};

TEST_F(IdleExit, BeforeAnySessionNothingArms) {
  pages(1);
  voice_sockets(1);
  pages(0);
  voice_sockets(0);
  EXPECT_FALSE(window.deadline);
  run_for(1h);
  EXPECT_FALSE(window.destroyed);
}

TEST_F(IdleExit, TheLastPageClosingEndsTheProgramThreeSecondsLater) {
  open_session();
  pages(1);
  run_for(60s);
  pages(0);
  run_for(2999ms);
  EXPECT_FALSE(window.destroyed);
  run_for(1ms);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(IdleExit, APageThatReloadsKeepsTheProgram) {
  open_session();
  pages(1);
  run_for(60s);
  pages(0);
  run_for(2s);
  pages(1);
  EXPECT_FALSE(window.deadline);
  run_for(1h);
  EXPECT_FALSE(window.destroyed);
}

TEST_F(IdleExit, EveryChangeWithoutAPageStartsTheCountdownAgain) {
  open_session();
  pages(1);
  run_for(60s);
  pages(0);
  run_for(2s);
  voice_sockets(1);  // no page: the countdown starts again
  run_for(2s);
  EXPECT_FALSE(window.destroyed);
  run_for(1500ms);  // the check finds the voice socket open and stops
  EXPECT_FALSE(window.destroyed);
  EXPECT_FALSE(window.deadline);
}

// The usual end: one page holds both sockets, and they close together.
TEST_F(IdleExit, PageAndVoiceSocketClosingTogetherEndAfterTheVoiceGrace) {
  open_session();
  pages(1);
  voice_sockets(1);
  run_for(60s);
  const Clock::time_point closed = window.clock;
  voice_sockets(0);
  pages(0);
  run_for(3s);  // the first check falls within the grace
  EXPECT_FALSE(window.destroyed);
  ASSERT_TRUE(window.deadline);
  run_for(10s);
  ASSERT_TRUE(window.destroyed);
  EXPECT_GT(*window.destroyed_at - closed, 8s);
  EXPECT_LE(*window.destroyed_at - closed, 8s + 2ms);
}

TEST_F(IdleExit, ExactlyTheGraceStillCountsAsBusy) {
  open_session();
  run_for(60s);
  VOICE_IDLE_SINCE.set(window.clock - 5s);
  pages(0);
  run_for(3s);  // 8 s to the nanosecond after the voice socket closed
  EXPECT_FALSE(window.destroyed);
  EXPECT_EQ(window.deadline, window.clock + 1ms);
  run_for(1ms);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(IdleExit, AVoiceSocketClosedLongBeforeDoesNotHold) {
  open_session();
  pages(1);
  voice_sockets(1);
  run_for(60s);
  voice_sockets(0);
  run_for(20s);
  EXPECT_FALSE(window.deadline);  // a page is still open
  pages(0);
  run_for(3s);
  EXPECT_TRUE(window.destroyed);
}

TEST_F(IdleExit, AShownInviteWindowOrSplashStopsTheCheckForGood) {
  open_session();
  run_for(60s);
  state.invite_window = 1;
  pages(0);
  run_for(1h);
  EXPECT_FALSE(window.destroyed);
  EXPECT_FALSE(window.deadline);
  state.invite_window.reset();
  int splash = 0;
  state.splash_window = &splash;
  pages(0);
  run_for(1h);
  EXPECT_FALSE(window.destroyed);
  state.splash_window = nullptr;
  pages(0);  // the next change arms it again
  run_for(3s);
  EXPECT_TRUE(window.destroyed);
}

// Opening another room drops the old session's servers: its page closes
// before the new page has connected.
TEST_F(IdleExit, ANewOpeningGivesItsPageTimeToConnect) {
  open_session();
  pages(1);
  run_for(60s);
  open_session();
  run_for(100ms);
  pages(0);  // the old page's socket
  run_for(10s);
  EXPECT_FALSE(window.destroyed);
  pages(1);  // the new page
  EXPECT_FALSE(window.deadline);
  run_for(1h);
  EXPECT_FALSE(window.destroyed);
}

TEST_F(IdleExit, ANewOpeningWhosePageNeverComesEndsAfterItsGrace) {
  open_session();
  pages(1);
  run_for(60s);
  open_session();
  const Clock::time_point opened = window.clock;
  pages(0);
  run_for(1h);
  ASSERT_TRUE(window.destroyed);
  EXPECT_GT(*window.destroyed_at - opened, SESSION_START_GRACE);
  EXPECT_LE(*window.destroyed_at - opened, SESSION_START_GRACE + 2ms);
}

}  // namespace
