/*
 * Checks how commands become input events, by applying them to an Injector over a FakeDesktop and
 * comparing what was recorded. The first tests cover coordinates, cursor and wheel limits, allowed
 * keys and the release of held input. After them come the release when an injector is destroyed,
 * the lookup of the foreground window's monitor, and the key watch, which sets take_back on a key
 * combination or a deadline. Held keys and buttons carry over from one command to the next, so
 * several tests empty the record with take_sent before the step they check.
 */
#include <gtest/gtest.h>

#include <thread>

#include "wingman/fake_desktop.hpp"
#include "wingman/injector.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using namespace wingman;
using testing::FakeDesktop;

constexpr uint32_t KEYUP = 0x0002, EXTENDED = 0x0001;

// Position and data stay zero, because whole events are compared and a stray value in an unused
// field would fail the test.
InputEvent key_event(uint16_t key, uint32_t flags) {
  return InputEvent{InputEvent::Type::keyboard, 0, 0, 0, key, flags};
}
InputEvent mouse_event(uint32_t flags, int32_t data = 0) {
  return InputEvent{InputEvent::Type::mouse, 0, 0, data, 0, flags};
}

const DesktopRect PRIMARY{0, 0, 2560, 1440};
const DesktopRect LEFT{-1920, -200, 0, 880};
// The span of both monitors: width 2560 + 1920 = 4480, height 1440 + 200 = 1640. Its origin is
// negative because the second monitor lies to the left of the primary and starts 200 pixels
// higher.
const VirtualScreen SPAN{-1920, -200, 4480, 1640};
const SharedMonitor ON_PRIMARY{PRIMARY, SPAN, {10, 10}};
const SharedMonitor ON_LEFT{LEFT, SPAN, {-10, 10}};

class InjectorTest : public ::testing::Test {
 protected:
  FakeDesktop desktop;
  // Declared after desktop so that it is destroyed first, since a dying injector still sends
  // releases to the desktop.
  Injector injector{desktop};

  void SetUp() override {
    desktop.set_monitors({PRIMARY, LEFT});
    desktop.cursor = DesktopPoint{100, 100};
  }
  void apply(const Command& c, const SharedMonitor& shared = ON_PRIMARY) {
    // The lock is taken out here, around the whole command, so the events and the change to the
    // held sets are one step for others using this mutex.
    std::lock_guard lock(injector.mutex);
    apply_wingman_command(injector, c, shared);
  }
  void key(uint16_t k, bool down) { apply(Key{k, down}); }
};

// Where the system puts a normalized virtual-desktop coordinate.
int32_t pixel_of(int32_t normalized, int32_t virtual_start, int32_t virtual_size) {
  // The division rounds down: 46804 * 4480 / 65536 is 3199, and a start of -1920 makes that pixel
  // 1279. The product is 64-bit because 65535 times a span of 32769 or more overflows 32 bits.
  return virtual_start + static_cast<int32_t>(static_cast<int64_t>(normalized) * virtual_size / 65536);
}

TEST_F(InjectorTest, MovesReachTheCornerPixelsOfEitherMonitor) {
  for (const SharedMonitor& shared : {ON_PRIMARY, ON_LEFT}) {
    apply(Move{0, 0}, shared);
    apply(Move{65535, 65535}, shared);
    auto sent = desktop.take_sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const InputEvent& e : sent) EXPECT_EQ(e.flags, 0xC001u);
    const DesktopRect& m = shared.monitor;
    EXPECT_EQ(pixel_of(sent[0].dx, SPAN.x, SPAN.width), m.left);
    EXPECT_EQ(pixel_of(sent[0].dy, SPAN.y, SPAN.height), m.top);
    // Right and bottom are exclusive, so the largest coordinate must give the last pixel inside:
    // 2559 on the primary monitor, -1 on the left one.
    EXPECT_EQ(pixel_of(sent[1].dx, SPAN.x, SPAN.width), m.right - 1);
    EXPECT_EQ(pixel_of(sent[1].dy, SPAN.y, SPAN.height), m.bottom - 1);
  }
  // Column 1920 + 2559 * 32768 / 65535 = 1920 + 1279, aimed at its middle.
  apply(Move{32768, 0});
  // This is 46804, which maps back to column 3199. Without the half pixel it would be 46796, which
  // rounds down to 3198, one column short.
  EXPECT_EQ(desktop.take_sent().at(0).dx, static_cast<int32_t>((3199LL * 65536 + 32768) / 4480));
}

// A screen size of zero would be a division by zero. Counted as one, it leaves the product
// undivided, and 2559 * 65536 + 32768 still fits in 32 bits.
TEST_F(InjectorTest, ZeroVirtualScreenCountsAsOne) {
  SharedMonitor odd{PRIMARY, {0, 0, 0, 0}, {0, 0}};
  apply(Move{65535, 65535}, odd);
  auto sent = desktop.take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dx, static_cast<int32_t>(2559LL * 65536 + 32768));
  EXPECT_EQ(sent[0].dy, static_cast<int32_t>(1439LL * 65536 + 32768));
}

TEST_F(InjectorTest, PressesOnlyWithTheCursorOnTheSharedMonitor) {
  desktop.cursor = DesktopPoint{-5, 100};  // on the left monitor
  apply(Button{0, true});
  apply(Button{0, false});
  apply(Wheel{120});
  EXPECT_TRUE(desktop.take_sent().empty());
  desktop.cursor = std::nullopt;
  // A cursor that cannot be read counts as being off the shared monitor.
  apply(Button{2, true});
  EXPECT_TRUE(desktop.take_sent().empty());
  // The edges: right and bottom are outside.
  desktop.cursor = DesktopPoint{2560, 0};
  apply(Button{0, true});
  desktop.cursor = DesktopPoint{2559, 1439};
  apply(Button{1, true});
  // A repeated press is sent again, but only the first release is, because after it the button is
  // no longer held. Button 3 is unknown and sends nothing, which leaves three events.
  apply(Button{1, true});
  apply(Button{1, false});
  apply(Button{1, false});
  apply(Button{3, true});
  EXPECT_EQ(desktop.take_sent(),
            (std::vector<InputEvent>{mouse_event(0x0020), mouse_event(0x0020), mouse_event(0x0040)}));
}

TEST_F(InjectorTest, WheelWithinTheLimitWithItsSign) {
  // Steps beyond 240 either way are dropped, not cut down to 240. -32768 is the edge case for a
  // limit check, as its positive counterpart does not fit in int16_t.
  for (int16_t delta : {240, -240, -120, 241, -241, -32768, 32767}) apply(Wheel{delta});
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{mouse_event(0x0800, 240), mouse_event(0x0800, -240),
                                                          mouse_event(0x0800, -120)}));
}

TEST_F(InjectorTest, CombinationsReleaseInsteadOfTyping) {
  key(17, true);  // Ctrl
  // Esc itself never reaches the desktop; in its place the held Ctrl is let go.
  key(27, true);  // Esc
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(17, 0), key_event(17, KEYUP)}));
  // Tab, Esc and Space with Alt down. Everything held is released, the plain key 65 as well, so
  // each round starts with nothing held.
  for (uint16_t k : {9, 27, 32}) {
    key(18, true);
    key(65, true);
    key(k, true);
    EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(18, 0), key_event(65, 0),
                                                            key_event(18, KEYUP), key_event(65, KEYUP)}))
        << k;
  }
  key(18, true);
  // Enter and Backspace are typed normally under Alt. F4 sends nothing and also releases nothing,
  // so Alt is still down until the Release below.
  key(13, true);
  key(8, true);
  key(115, true);  // F4: not on the list, Alt or not
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(18, 0), key_event(13, 0), key_event(8, 0)}));
  apply(Release{});
  desktop.take_sent();
  // Only keys pressed through the injector count: Esc alone is typed.
  key(27, true);
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(27, 0)}));
}

TEST_F(InjectorTest, OnlyAllowedKeysReachTheDesktop) {
  std::set<uint16_t> allowed{8, 9, 13, 27, 16, 17, 18, 45, 46};
  for (uint16_t k = 32; k <= 40; ++k) allowed.insert(k);
  for (uint16_t k = 48; k <= 57; ++k) allowed.insert(k);
  for (uint16_t k = 65; k <= 90; ++k) allowed.insert(k);
  for (uint16_t k = 186; k <= 192; ++k) allowed.insert(k);
  for (uint16_t k = 219; k <= 222; ++k) allowed.insert(k);
  // The counter is 32-bit because a uint16_t would wrap from 65535 to 0 and the loop would never
  // end.
  for (uint32_t k = 0; k <= 65535; ++k) {
    key(static_cast<uint16_t>(k), true);
    // Each key is let go before the next one. A Ctrl left held from 17 would turn 27 into a
    // release instead of a typed key.
    key(static_cast<uint16_t>(k), false);
    auto sent = desktop.take_sent();
    if (allowed.count(static_cast<uint16_t>(k)) == 0) {
      ASSERT_TRUE(sent.empty()) << k;
      continue;
    }
    // The keys 33 to 40, 45 and 46 carry the extended flag, and it must be on the release as well
    // as on the press.
    uint32_t ext = ((k >= 33 && k <= 40) || k == 45 || k == 46) ? EXTENDED : 0;
    ASSERT_EQ(sent, (std::vector<InputEvent>{key_event(k, ext), key_event(k, ext | KEYUP)})) << k;
  }
}

TEST_F(InjectorTest, UpsOnlyForWhatIsHeld) {
  key(65, false);
  apply(Release{});
  EXPECT_TRUE(desktop.take_sent().empty());
  key(65, true);
  // A second down passes through, as a keyboard repeats a held key, while the second up finds
  // nothing held and is dropped.
  key(65, true);
  key(65, false);
  key(65, false);
  EXPECT_EQ(desktop.take_sent(),
            (std::vector<InputEvent>{key_event(65, 0), key_event(65, 0), key_event(65, KEYUP)}));
  apply(Pulse{});
  apply(Request{});
  EXPECT_TRUE(desktop.take_sent().empty());
}

TEST_F(InjectorTest, ReleaseAllSendsKeysThenButtonsWithTheExtendedFlag) {
  key(37, true);  // Left
  key(65, true);
  key(46, true);  // Delete
  apply(Button{2, true});
  apply(Button{0, true});
  desktop.take_sent();
  {
    std::lock_guard lock(injector.mutex);
    release_all_input(injector);
  }
  auto sent = desktop.take_sent();
  ASSERT_EQ(sent.size(), 5u);
  // The order among the keys is left open, so they are compared as a set. What is fixed is that
  // the three keys come before the two buttons.
  std::set<std::pair<uint16_t, uint32_t>> keys;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].type, InputEvent::Type::keyboard);
    keys.insert({sent[i].key, sent[i].flags});
  }
  EXPECT_EQ(keys, (std::set<std::pair<uint16_t, uint32_t>>{{37, KEYUP | EXTENDED}, {65, KEYUP}, {46, KEYUP | EXTENDED}}));
  std::set<uint32_t> buttons{sent[3].flags, sent[4].flags};
  EXPECT_EQ(buttons, (std::set<uint32_t>{0x0004, 0x0010}));
  EXPECT_TRUE(injector.held_keys.empty());
  EXPECT_TRUE(injector.held_buttons.empty());
  // The late release from the helper's side finds the key already gone and must not send a second
  // up.
  key(37, false);
  EXPECT_TRUE(desktop.take_sent().empty());
}

TEST(InjectorDrop, TheLastHolderReleases) {
  FakeDesktop desktop;
  desktop.set_monitors({PRIMARY});
  desktop.cursor = DesktopPoint{1, 1};
  auto injector = std::make_shared<Injector>(desktop);
  // Called without the lock, since no other thread knows this injector.
  apply_wingman_command(*injector, Key{16, true}, ON_PRIMARY);
  apply_wingman_command(*injector, Button{0, true}, ON_PRIMARY);
  desktop.take_sent();
  // Dropping the last reference destroys the injector, which lets go of what is still held, the
  // key before the button.
  injector.reset();
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(16, KEYUP), mouse_event(0x0004)}));
}

// Removes one link at a time: no foreground window, a window on no monitor, and a monitor whose
// rectangle cannot be read. Each must give has_monitor false.
TEST(ForegroundMonitor, ReadsTheWindowsMonitor) {
  FakeDesktop desktop;
  desktop.set_monitors({PRIMARY, LEFT});
  EXPECT_EQ(foreground_monitor(desktop).window, nullptr);
  EXPECT_FALSE(foreground_monitor(desktop).has_monitor);
  // Only a lookup key for the fake, which never follows the pointer.
  auto* window = reinterpret_cast<DesktopWindow>(0x10);
  desktop.foreground = window;
  EXPECT_FALSE(foreground_monitor(desktop).has_monitor);
  desktop.window_monitor[window] = 1;
  ForegroundInfo info = foreground_monitor(desktop);
  EXPECT_EQ(info.window, window);
  EXPECT_TRUE(info.has_monitor);
  EXPECT_EQ(info.monitor_rect, LEFT);
  desktop.monitors[1].info_fails = true;
  EXPECT_FALSE(foreground_monitor(desktop).has_monitor);
}

class KeyWatchTest : public ::testing::Test {
 protected:
  FakeDesktop desktop;
  SharedInjector injector = std::make_shared<Injector>(desktop);
  SharedFlag active = new_shared_flag(true);
  SharedFlag take_back = new_shared_flag(false);

  void SetUp() override {
    desktop.set_monitors({PRIMARY});
    std::lock_guard lock(injector->mutex);
    // Holds Ctrl through the injector, so that a release by the watch shows up as exactly one
    // event.
    apply_wingman_command(*injector, Key{17, true}, ON_PRIMARY);
    desktop.take_sent();
  }
  // The deadline is on the fake clock, so an hour of watching passes without real waiting.
  KeyWatch watch(std::chrono::milliseconds after) {
    return KeyWatch{active, take_back, injector, FakeDesktop::start() + after};
  }
};

TEST_F(KeyWatchTest, CtrlAltF12TakesBackAndReleases) {
  desktop.key_script[40ms] = {0x11, 0x12, 0x7B};
  std::thread thread(key_watch_thread, watch(60min));
  thread.join();
  EXPECT_TRUE(take_back->load());
  // The watch must act on the first poll that sees all three keys. The exact value also requires
  // polls to fall on 40 ms.
  EXPECT_EQ(desktop.elapsed, 40ms);
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(17, KEYUP)}));
}

TEST_F(KeyWatchTest, TheDeadlineTakesBack) {
  std::thread thread(key_watch_thread, watch(5min));
  thread.join();
  EXPECT_TRUE(take_back->load());
  EXPECT_EQ(desktop.elapsed, 5min);
  EXPECT_EQ(desktop.take_sent().size(), 1u);
}

TEST_F(KeyWatchTest, TheSessionsEndStopsItUntouched) {
  // The short real pause in each poll leaves this thread time to clear active before the 600 fake
  // minutes run out.
  desktop.real_sleep = true;
  std::thread thread(key_watch_thread, watch(600min));
  while (desktop.now() < FakeDesktop::start() + 30ms) std::this_thread::yield();
  active->store(false);
  thread.join();
  EXPECT_FALSE(take_back->load());
  EXPECT_TRUE(desktop.take_sent().empty());
  // When the session ends by itself, the watch leaves the held key alone and does not set
  // take_back.
  EXPECT_EQ(injector->held_keys.size(), 1u);
}

TEST_F(KeyWatchTest, StartsOnItsOwnThread) {
  desktop.real_sleep = true;
  desktop.key_script[20ms] = {0x11, 0x12, 0x7B};
  start_key_watch(watch(60min));
  // start_key_watch gives nothing to join, so the test polls for the result, for a bounded number
  // of rounds in case it never comes.
  for (int i = 0; i < 5000 && !take_back->load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(take_back->load());
  // The thread drops its reference once it has released.
  for (int i = 0; i < 5000 && injector.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(desktop.take_sent(), (std::vector<InputEvent>{key_event(17, KEYUP)}));
}

}  // namespace
}  // namespace vantro
