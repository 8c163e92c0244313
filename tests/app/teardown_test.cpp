/*
 * Runs tear_down_main_window against a fake window state and fake effects, and checks what it does
 * and in which order. Handles that log their own destruction and effects that log their calls
 * write to one shared Log, so a single comparison covers the whole sequence. The log must be
 * declared before the state, because handles still alive at the end of a test write to it as they
 * are destroyed.
 */
#include "app/teardown.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantro {
namespace {

using Log = std::vector<std::string>;

// A handle that logs when it is destroyed while still owning something.
class LoggedHandle {
 public:
  LoggedHandle(Log& log, std::string name) : log_(&log), name_(std::move(name)) {}
  // Clearing the source's log pointer leaves the moved-from handle silent, so one owned thing logs
  // one drop however often it is moved.
  LoggedHandle(LoggedHandle&& other) noexcept : log_(std::exchange(other.log_, nullptr)), name_(other.name_) {}
  // Without assignment a filled handle can't be overwritten, which would lose its drop from the
  // log.
  LoggedHandle& operator=(LoggedHandle&&) = delete;
  ~LoggedHandle() {
    if (log_ != nullptr) log_->push_back("drop " + name_);
  }

 private:
  Log* log_;
  std::string name_;
};

struct FakeState {
  bool tray_icon_added = false;
  int splash_window = 0;
  std::optional<int> splash_shown_at;
  std::optional<LoggedHandle> wingman_server, voice_key_state, clutch_binding, whisper_binding, echo_binding,
      zero_server, account_server;
  std::optional<LoggedHandle> invite_window;  // not touched by the teardown
};

struct FakeEffects {
  // Refers to the same log as the handles; separate logs could not show that the tray and splash
  // go before the first drop.
  Log& log;
  FakeState& state;
  void remove_tray_icon() { log.push_back("tray"); }
  void destroy_window(int window) {
    // The splash field is already empty while its window is destroyed.
    EXPECT_EQ(state.splash_window, 0);
    log.push_back("splash " + std::to_string(window));
  }
  void post_quit() { log.push_back("quit"); }
};

TEST(Teardown, DropsEverythingInOrderAndQuitsLast) {
  Log log;
  FakeState state;
  state.tray_icon_added = true;
  state.splash_window = 7;
  state.splash_shown_at = 1;
  // Filled in the reverse of the expected drop order, so a teardown that followed the order of
  // filling would fail the comparison.
  for (auto [slot, name] : {std::pair{&state.account_server, "account"}, {&state.zero_server, "zero"},
                            {&state.echo_binding, "echo"}, {&state.whisper_binding, "whisper"},
                            {&state.clutch_binding, "clutch"}, {&state.voice_key_state, "voice"},
                            {&state.wingman_server, "wingman"}, {&state.invite_window, "invite"}}) {
    slot->emplace(log, name);
  }
  FakeEffects effects{log, state};
  tear_down_main_window(state, effects);
  // Compared while state is still alive: its destructor later adds "drop invite" for the window
  // that the teardown leaves in place.
  EXPECT_EQ(log, (Log{"tray", "splash 7", "drop wingman", "drop voice", "drop clutch", "drop whisper", "drop echo",
                      "drop zero", "drop account", "quit"}));
  EXPECT_FALSE(state.tray_icon_added);
  EXPECT_FALSE(state.splash_shown_at);
  EXPECT_FALSE(state.wingman_server || state.voice_key_state || state.clutch_binding || state.whisper_binding ||
               state.echo_binding || state.zero_server || state.account_server);
  EXPECT_TRUE(state.invite_window);
}

TEST(Teardown, SkipsWhatIsNotThere) {
  Log log;
  FakeState state;
  state.splash_shown_at = 3;  // cleared even without a window
  state.echo_binding.emplace(log, "echo");
  FakeEffects effects{log, state};
  tear_down_main_window(state, effects);
  // No tray icon and a splash window of 0 mean no effect call for either, yet the quit is still
  // posted.
  EXPECT_EQ(log, (Log{"drop echo", "quit"}));
  EXPECT_FALSE(state.splash_shown_at);
}

}  // namespace
}  // namespace vantro
