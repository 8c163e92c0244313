// The hot keys against the real Win32 calls: a hidden window owns them, a
// second thread types with SendInput, and the window's messages drive the
// handlers as the main window does.
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_binding.hpp"
#include "shortcuts/hot_key_fake_api.hpp"
#include "hot_key_win_support.hpp"
#include "shortcuts/shortcut_store.hpp"

namespace vantro {
namespace {

using testing::RecordingLink;
using testing::pump_until;

using namespace std::chrono_literals;

// Combinations no other test of the suite uses, so that tests running side
// by side in one Wine session do not take each other's keys.
constexpr Shortcut CLUTCH{VK_F13, MOD_CONTROL | MOD_ALT};
constexpr Shortcut WHISPER{VK_F14, MOD_CONTROL | MOD_ALT};
constexpr Shortcut ECHO{VK_F15, MOD_CONTROL | MOD_ALT};

// State shared by a test and the window procedure, which reaches it through `current`. The
// recording links hold pointers to the event vectors, so a Session must stay in place while its
// bindings live; the vectors are declared first and thus outlive the bindings.
struct Session {
  std::vector<ClutchEvent> clutch_events;
  std::vector<WhisperEvent> whisper_events;
  std::vector<EchoEvent> echo_events;
  // A test fills just the binding it is about; the window procedure skips the empty ones.
  std::optional<BasicShortcutBinding<RecordingLink<ClutchEvent>>> clutch;
  std::optional<BasicShortcutBinding<RecordingLink<WhisperEvent>>> whisper;
  std::optional<BasicShortcutBinding<RecordingLink<EchoEvent>>> echo;
  // Raw WM_HOTKEY parameters, kept for failure texts: they tell a key that did not arrive from a
  // handler that did not act.
  std::vector<std::pair<WPARAM, LPARAM>> hot_keys;
};

// Null outside a test's run, which sends the messages of window creation and destruction to
// DefWindowProcW.
Session* current = nullptr;

// The dispatch of the main window: each test made for every message.
LRESULT CALLBACK test_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (current != nullptr && message == WM_HOTKEY) {
    current->hot_keys.emplace_back(wparam, lparam);
    // WM_HOTKEY reports the press but no release; the end of the hold has to be found by the timer
    // branch below.
    if (current->clutch && current->clutch->owns_hot_key(wparam)) press_clutch(*current->clutch);
    if (current->whisper && current->whisper->owns_hot_key(wparam))
      sample_whisper(*current->whisper);
    // Echo also looks at lparam, whose low word has the modifiers and high word the key:
    // Ctrl+Alt+F15 gives 3 and 126.
    if (current->echo && echo_hot_key_matches(*current->echo, wparam, lparam))
      count_echo_press(*current->echo);
    return 0;
  }
  if (current != nullptr && message == WM_TIMER) {
    if (wparam == TIMER_CLUTCH_POLL && current->clutch) poll_clutch_hold(*current->clutch);
    // Whisper is sampled by its hot key as well as by its timer, so two samples can fall close
    // together.
    if (wparam == TIMER_WHISPER_POLL && current->whisper) sample_whisper(*current->whisper);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The static initializer registers the class once per process, so a test can make a second window.
// The windows are not shown, which does not keep hot keys or timers from reaching them.
HWND make_window() {
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = test_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HotKeyWinTest";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, L"HotKeyWinTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The system clock, not the steady one, because the result is compared with the `sampled` times in
// the events.
uint64_t wall_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

class HotKeyWin : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = make_window();
    ASSERT_NE(hwnd_, nullptr);
    current = &session_;
  }
  // The bindings go while the window still exists, because dropping them unregisters hot keys and
  // kills timers on its handle. `current` is cleared before the window's last messages arrive.
  void TearDown() override {
    session_.clutch.reset();
    session_.whisper.reset();
    session_.echo.reset();
    current = nullptr;
    DestroyWindow(hwnd_);
  }
  // Clutch, whisper, echo: the order in which the ACTION_ values index the array.
  std::array<Shortcut, 3> bindings() const { return {CLUTCH, WHISPER, ECHO}; }

  HWND hwnd_ = nullptr;
  Session session_;
};

TEST_F(HotKeyWin, TakenDefaultFallsBackAndDropUnregisters) {
  HotKeyApi& api = system_hot_key_api();
  HWND other = make_window();
  ASSERT_NE(other, nullptr);
  // Another owner holds Ctrl+Shift+F8 (as another program would).
  ASSERT_EQ(api.register_hot_key(other, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_F8), 0u);
  // 1409 is the Win32 error for a hot key already registered. It comes although both windows
  // belong to this thread, since a combination has one holder in the session.
  EXPECT_EQ(api.register_hot_key(hwnd_, 2, MOD_CONTROL | MOD_SHIFT, VK_F8), 1409u);
  {
    // The inner scope ends the registration's life, and its destructor must free the key that the
    // last check registers again.
    HotKeyRegistration reg =
        register_shortcut(hwnd_, 320, DEFAULT_BINDINGS.as_array(), ACTION_CLUTCH);
    ASSERT_TRUE(reg.registered);
    EXPECT_EQ(shortcut_label(reg.modifiers, reg.key), "Ctrl+Shift+F9");
    // It is live: a second registration of F9 is refused.
    EXPECT_EQ(api.register_hot_key(other, 3, MOD_CONTROL | MOD_SHIFT, VK_F9), 1409u);
  }
  // Dropped: F9 is free again.
  EXPECT_EQ(api.register_hot_key(other, 3, MOD_CONTROL | MOD_SHIFT, VK_F9), 0u);
  // The other window's hot keys are given back explicitly so that later tests can take F8 and F9.
  api.unregister_hot_key(other, 3);
  api.unregister_hot_key(other, 1);
  DestroyWindow(other);
}

TEST_F(HotKeyWin, ClutchHoldThenExactlyOneRelease) {
  HotKeyRegistration reg = register_shortcut(hwnd_, HOTKEY_CLUTCH, bindings(), ACTION_CLUTCH);
  ASSERT_TRUE(reg.registered);
  // Made before the registration is moved into the binding on the next line.
  ClutchEvent first = initial_clutch_event(reg);
  session_.clutch.emplace(std::move(reg), RecordingLink<ClutchEvent>{first, &session_.clutch_events},
                          hwnd_, TIMER_CLUTCH_POLL);

  std::thread typist([] { testing::hold_keys({VK_CONTROL, VK_MENU}, CLUTCH.key, 200ms); });
  auto& events = session_.clutch_events;
  // The binding publishes from inside the message dispatch, so `events` grows on this thread while
  // it pumps; the vector needs no lock.
  bool released = pump_until([&] { return !events.empty() && !events.back().held; }, 3000ms);
  typist.join();
  // Nothing more may follow the release.
  pump_until([] { return false; }, 100ms);
  ASSERT_TRUE(released) << "hot keys seen: " << session_.hot_keys.size()
                        << ", events: " << events.size();
  ASSERT_GE(events.size(), 3u);  // the press, at least one tick, the release
  // Stops before the last event, which is the release; a release in the middle, as from a
  // flickering key state, fails here.
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i].held) << i;
  EXPECT_FALSE(events.back().held);
  EXPECT_EQ(clutch_event_json(events.front()), R"({"held":true,"shortcut":"Ctrl+Alt+F13"})");
  EXPECT_EQ(clutch_event_json(events.back()), R"({"held":false,"shortcut":"Ctrl+Alt+F13"})");
  // The poll timer is off again.
  EXPECT_FALSE(KillTimer(hwnd_, TIMER_CLUTCH_POLL));
}

TEST_F(HotKeyWin, WhisperSamplesEveryTickAndSeesTheHold) {
  HotKeyRegistration reg =
      register_shortcut(hwnd_, HOTKEY_WHISPER, bindings(), ACTION_WHISPER);
  ASSERT_TRUE(reg.registered);
  // The test starts this timer itself, while the binding is given the id and kills the timer when
  // dropped. Clutch needs no such call, as its timer runs only during a hold.
  ASSERT_TRUE(SetTimer(hwnd_, TIMER_WHISPER_POLL, TIMER_WHISPER_POLL_MS, nullptr));
  WhisperEvent first = initial_whisper_event(reg);
  session_.whisper.emplace(std::move(reg),
                           RecordingLink<WhisperEvent>{first, &session_.whisper_events}, hwnd_,
                           TIMER_WHISPER_POLL);
  // The timer is already set, but its ticks are handled only once this thread pumps, so none is
  // sampled before this time.
  const uint64_t start = wall_ms();
  auto& events = session_.whisper_events;
  pump_until([&] { return events.size() >= 5; }, 2000ms);
  ASSERT_GE(events.size(), 5u);
  EXPECT_FALSE(events.back().held);

  std::thread typist([] { testing::hold_keys({VK_CONTROL, VK_MENU}, WHISPER.key, 200ms); });
  bool saw_hold = pump_until(
      [&] {
        // Looks through all events, not just the last, because a hold may already be over when the
        // condition is tested.
        for (const WhisperEvent& e : events)
          if (e.held) return true;
        return false;
      },
      3000ms);
  typist.join();
  size_t after_hold = events.size();
  // Asks for at least four more samples with the key up at the end: from 20 events on, it waits
  // for 24.
  pump_until([&] { return events.size() > after_hold + 3 && !events.back().held; }, 2000ms);
  const uint64_t end = wall_ms();
  EXPECT_TRUE(saw_hold);
  EXPECT_FALSE(events.back().held);
  uint64_t previous = 0;
  for (const WhisperEvent& e : events) {
    // The 1 ms of slack is added to the left side, since subtracting from an unsigned time could
    // wrap around.
    EXPECT_GE(e.sampled + 1, start);  // the wall clock, in milliseconds
    EXPECT_LE(e.sampled, end + 1);
    // Equal times are allowed: a hot key and a tick may be sampled within the same millisecond.
    EXPECT_GE(e.sampled, previous);
    previous = e.sampled;
    EXPECT_EQ(e.key, VK_F14);
  }
  // Dropped here instead of in TearDown, so that KillTimer can show that no timer is left; it
  // returns false when there is none.
  session_.whisper.reset();
  EXPECT_FALSE(KillTimer(hwnd_, TIMER_WHISPER_POLL));  // the drop killed it
}

TEST_F(HotKeyWin, EchoCountsEachPress) {
  HotKeyRegistration reg = register_shortcut(hwnd_, HOTKEY_ECHO, bindings(), ACTION_ECHO);
  ASSERT_TRUE(reg.registered);
  EchoEvent first = initial_echo_event(reg);
  session_.echo.emplace(std::move(reg), RecordingLink<EchoEvent>{first, &session_.echo_events});
  std::thread typist([] {
    for (int i = 0; i < 3; ++i) {
      // A tap has no pause between down and up, so Echo must count from the hot-key message, not
      // from a polled key state.
      testing::tap_keys({VK_CONTROL, VK_MENU}, ECHO.key);
      std::this_thread::sleep_for(30ms);
    }
  });
  auto& events = session_.echo_events;
  pump_until([&] { return events.size() >= 3; }, 3000ms);
  typist.join();
  pump_until([] { return false; }, 100ms);
  // Fatal on a mismatch, because the lines below index the three events. The extra pumping above
  // lets a fourth one show up.
  ASSERT_EQ(events.size(), 3u) << "hot keys seen: " << session_.hot_keys.size();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].number, i + 1);
    EXPECT_NE(events[i].sampled, 0u);
  }
  EXPECT_EQ(echo_event_json(events[2]).substr(0, 24), R"({"number":3,"sampled":17)");
  EXPECT_TRUE(echo_event_json(events[2]).ends_with(R"("shortcut":"Ctrl+Alt+F15"})"));
}

}  // namespace
}  // namespace vantro
