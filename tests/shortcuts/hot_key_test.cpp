/*
 * Tests the hot-key layer from registration to publication, with a fake in place of the Win32
 * calls. register_shortcut yields an owning registration, an initial event is built from it, and
 * both go into a binding whose handlers read keys and clock and publish through a link. Clutch
 * polls while held, Whisper samples on every call and Echo counts presses. Most tests use a
 * recording link that keeps each publication, while the EventLinkBinding tests and the assignment
 * test use the real slot. The Rebind tests cover replacing a registration inside an existing slot.
 */
#include "shortcuts/hot_key.hpp"

#include <gtest/gtest.h>

#include "shortcuts/hot_key_binding.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "shortcuts/hot_key_fake_api.hpp"
#include "shortcuts/shortcut_store.hpp"

namespace vantro {
namespace {

using testing::RecordingLink;

using testing::FakeHotKeyApi;

// Only a value to store and compare; the fake never looks behind it.
WindowHandle const WINDOW = reinterpret_cast<WindowHandle>(0x1234);
constexpr uint16_t F6 = 0x75, F7 = 0x76, F8 = 0x77, F9 = 0x78, F10 = 0x79, F11 = 0x7A;
constexpr uint16_t VK_SHIFT_CODE = 0x10, VK_CONTROL_CODE = 0x11;
// 2026-12-21 12:00:00.123 UTC as a FILETIME.
constexpr uint64_t NOON = 116444736000000000ULL + 1797854400123ULL * 10000ULL + 4567;
// NOON holds 4567 further units of 100 ns, less than the 10000 in a millisecond, so the conversion
// has to round down to arrive here.
constexpr uint64_t NOON_MS = 1797854400123ULL;

// The array is in the order Clutch, Whisper, Echo and is indexed by the ACTION_ constants.
std::array<Shortcut, 3> defaults() { return DEFAULT_BINDINGS.as_array(); }

// Modifiers 6 is Ctrl (2) plus Shift (4). The no-repeat bit 0x4000 is added only in the call to
// the API, so that the registration still compares and labels as the plain shortcut.
TEST(RegisterShortcut, RegistersTheBindingWithNoRepeat) {
  FakeHotKeyApi api;
  HotKeyRegistration reg = register_shortcut(WINDOW, 320, defaults(), ACTION_CLUTCH, api);
  ASSERT_TRUE(reg.registered);
  EXPECT_EQ(reg.hwnd, WINDOW);
  EXPECT_EQ(reg.id, 320);
  EXPECT_EQ(reg.modifiers, 6u);
  EXPECT_EQ(reg.key, F8);
  ASSERT_EQ(api.register_calls.size(), 1u);
  EXPECT_EQ(api.register_calls[0].modifiers, 6u | 0x4000u);
  EXPECT_EQ(api.register_calls[0].key, F8);
}

// Each default has one fallback on a neighbouring key with the same modifiers. Clutch and Whisper
// move up one key, and Echo moves down from F7 to F6. The id stays the one the caller passed.
TEST(RegisterShortcut, TakenDefaultFallsBack) {
  struct Case {
    int action;
    uint16_t taken;
    uint16_t fallback;
  };
  for (const Case& c : {Case{ACTION_CLUTCH, F8, F9}, Case{ACTION_WHISPER, F10, F11},
                        Case{ACTION_ECHO, F7, F6}}) {
    // A new fake for each case keeps the taken keys from adding up.
    FakeHotKeyApi api;
    api.taken.insert({6, c.taken});
    HotKeyRegistration reg = register_shortcut(WINDOW, 325, defaults(), c.action, api);
    ASSERT_TRUE(reg.registered) << c.action;
    EXPECT_EQ(reg.shortcut(), (Shortcut{c.fallback, 6}));
    EXPECT_EQ(reg.id, 325);
    EXPECT_EQ(shortcut_label(reg.modifiers, reg.key), shortcut_label(6, c.fallback));
    EXPECT_EQ(api.register_calls.back().modifiers, 6u | 0x4000u);
  }
}

// One fake serves all the steps, so the call counts add up: a call that should not have been made
// shows as a count that is too high.
TEST(RegisterShortcut, NoFallbackOntoAnotherActionsKeyOrForNonDefaults) {
  FakeHotKeyApi api;
  api.taken.insert({6, F8});
  // Whisper is bound to Clutch's fallback: Clutch gets nothing.
  std::array<Shortcut, 3> bindings{DEFAULT_BINDINGS.clutch, Shortcut{F9, 6},
                                   DEFAULT_BINDINGS.echo};
  EXPECT_FALSE(register_shortcut(WINDOW, 320, bindings, ACTION_CLUTCH, api).registered);
  // Only F8 was tried. F9 is skipped because Whisper is bound to it, even though nothing has
  // registered it.
  EXPECT_EQ(api.register_calls.size(), 1u);

  // A taken non-default binding never falls back.
  api.taken.insert({2, 0x41});
  bindings = {Shortcut{0x41, 2}, DEFAULT_BINDINGS.whisper, DEFAULT_BINDINGS.echo};
  EXPECT_FALSE(register_shortcut(WINDOW, 320, bindings, ACTION_CLUTCH, api).registered);
  // One more call, for Ctrl+A itself.
  EXPECT_EQ(api.register_calls.size(), 2u);

  // An invalid binding is not even tried.
  bindings = {Shortcut{0x41, 0}, DEFAULT_BINDINGS.whisper, DEFAULT_BINDINGS.echo};
  EXPECT_FALSE(register_shortcut(WINDOW, 320, bindings, ACTION_CLUTCH, api).registered);
  EXPECT_EQ(api.register_calls.size(), 2u);

  // Default and fallback both taken.
  api.taken.insert({6, F9});
  EXPECT_FALSE(register_shortcut(WINDOW, 320, defaults(), ACTION_CLUTCH, api).registered);
  EXPECT_TRUE(api.live.empty());
}

// Ownership moves with the object: the source becomes unregistered, so of the two destructors at
// the end of the block only one unregisters.
TEST(HotKeyRegistration, DroppingOrMovingReleasesExactlyOnce) {
  FakeHotKeyApi api;
  {
    HotKeyRegistration reg = register_shortcut(WINDOW, 320, defaults(), ACTION_CLUTCH, api);
    HotKeyRegistration moved = std::move(reg);
    EXPECT_FALSE(reg.registered);
    EXPECT_TRUE(moved.registered);
    EXPECT_TRUE(api.is_live(320));
  }
  ASSERT_EQ(api.unregister_calls.size(), 1u);
  EXPECT_EQ(api.unregister_calls[0], std::make_pair(WINDOW, 320));
  // The empty braces give three zero shortcuts, which have no modifier and are therefore invalid.
  // The result owns nothing, and releasing it makes no API call.
  HotKeyRegistration none = register_shortcut(WINDOW, 320, {}, ACTION_CLUTCH, api);
  none.release();
  EXPECT_EQ(api.unregister_calls.size(), 1u);
}

// The whole text is compared, so key order and the absence of spaces count. The label is built
// from the modifiers and key inside the event, which lets a fallback show its own name.
TEST(EventJson, CompactAlphabeticalWithTheLiveLabel) {
  EXPECT_EQ(clutch_event_json({6, F8, true}), R"({"held":true,"shortcut":"Ctrl+Shift+F8"})");
  EXPECT_EQ(clutch_event_json({6, F9, false}), R"({"held":false,"shortcut":"Ctrl+Shift+F9"})");
  // The largest 64-bit value must print in full and unsigned.
  EXPECT_EQ(whisper_event_json({18446744073709551615ULL, 2, 0x21, true}),
            R"({"held":true,"sampled":18446744073709551615,"shortcut":"Ctrl+Page Up"})");
  EXPECT_EQ(echo_event_json({NOON_MS, 6, F7, 4294967295u}),
            R"({"number":4294967295,"sampled":1797854400123,"shortcut":"Ctrl+Shift+F7"})");
  // Without modifiers the label is the key name alone, with no plus sign.
  EXPECT_EQ(echo_event_json({0, 0, 0x74, 0}), R"({"number":0,"sampled":0,"shortcut":"F5"})");
}

// A FILETIME counts 100 ns units from 1601, and the large constant is the start of 1970 on that
// scale. A remainder is cut off, so 9999 units after it give 0 and 10000 give 1.
TEST(NowUnixMs, MillisecondsSince1970AndZeroBefore) {
  EXPECT_EQ(filetime_to_unix_ms(NOON), NOON_MS);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL + 9999), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ULL + 10000), 1u);
  // One unit before 1970 must give 0; a plain unsigned subtraction would wrap to a huge number.
  EXPECT_EQ(filetime_to_unix_ms(116444735999999999ULL), 0u);
  EXPECT_EQ(filetime_to_unix_ms(0), 0u);
}

// One action's binding over a recording link, registered through the fake.
template <class Event>
struct Fixture {
  // The fake and the vector come before the slot, so both still exist when the slot's destructor
  // unregisters through the fake.
  FakeHotKeyApi api;
  std::vector<Event> published;
  std::optional<BasicShortcutBinding<RecordingLink<Event>>> slot;

  // The first event is read from the registration before it is moved into the slot. It becomes the
  // link's record without being published, so the vector starts empty. A timer of 0 means that the
  // action has none.
  Fixture(int action, int32_t id, uintptr_t timer, Event (*initial)(const HotKeyRegistration&)) {
    HotKeyRegistration reg = register_shortcut(WINDOW, id, defaults(), action, api);
    Event first = initial(reg);
    slot.emplace(std::move(reg), RecordingLink<Event>{first, &published}, WINDOW, timer);
  }
  // Replaces the whole key set, so keys held earlier are let go.
  void hold_ctrl_shift(uint16_t key) { api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, key}; }
};

// A press starts the 25 ms timer and publishes held. Each later tick checks the keys again and
// publishes even when nothing changed. The first tick that finds a key up publishes one release
// and stops the timer.
TEST(Clutch, HoldRepublishesEachTickThenOneRelease) {
  Fixture<ClutchEvent> f(ACTION_CLUTCH, 320, TIMER_CLUTCH_POLL, initial_clutch_event);
  auto& binding = *f.slot;
  EXPECT_EQ(binding.link.record, (ClutchEvent{6, F8, false}));

  // A press already released when handled gives nothing.
  press_clutch(binding);
  EXPECT_TRUE(f.published.empty());
  EXPECT_TRUE(f.api.timers.empty());

  f.hold_ctrl_shift(F8);
  press_clutch(binding);
  ASSERT_EQ(f.published.size(), 1u);
  EXPECT_EQ(f.published[0], (ClutchEvent{6, F8, true}));
  EXPECT_EQ(f.api.timers.at(TIMER_CLUTCH_POLL), 25u);

  poll_clutch_hold(binding);
  poll_clutch_hold(binding);
  // One publication from the press and two from the ticks.
  ASSERT_EQ(f.published.size(), 3u);
  EXPECT_TRUE(f.published[2].held);

  f.api.down.erase(VK_SHIFT_CODE);  // one modifier let go is a release
  poll_clutch_hold(binding);
  ASSERT_EQ(f.published.size(), 4u);
  EXPECT_EQ(f.published[3], (ClutchEvent{6, F8, false}));
  EXPECT_TRUE(f.api.timers.empty());
  EXPECT_EQ(clutch_event_json(f.published[3]), R"({"held":false,"shortcut":"Ctrl+Shift+F8"})");
}

// Releases are noticed only by the timer's ticks. Publishing held without a timer would leave the
// action held with nothing to end it.
TEST(Clutch, PressIgnoredWhenTheTimerCannotBeSet) {
  Fixture<ClutchEvent> f(ACTION_CLUTCH, 320, TIMER_CLUTCH_POLL, initial_clutch_event);
  f.hold_ctrl_shift(F8);
  f.api.timers_fail = true;
  press_clutch(*f.slot);
  EXPECT_TRUE(f.published.empty());
}

TEST(Clutch, FallbackIsWhatTheEventsCarry) {
  FakeHotKeyApi api;
  api.taken.insert({6, F8});
  std::vector<ClutchEvent> published;
  HotKeyRegistration reg = register_shortcut(WINDOW, 320, defaults(), ACTION_CLUTCH, api);
  BasicShortcutBinding binding(std::move(reg), RecordingLink<ClutchEvent>{{}, &published}, WINDOW,
                          TIMER_CLUTCH_POLL);
  // The registration has been moved by now, so the initial event is taken from the binding's own
  // copy.
  binding.link.record = initial_clutch_event(binding.registration);
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F8};  // the taken key does not count
  press_clutch(binding);
  EXPECT_TRUE(published.empty());
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F9};
  press_clutch(binding);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(clutch_event_json(published[0]), R"({"held":true,"shortcut":"Ctrl+Shift+F9"})");
}

// Unlike Clutch, Whisper publishes whether or not the keys are down, and the held flag tells which
// it was.
TEST(Whisper, EachTickAndPressPublishesAFreshSample) {
  Fixture<WhisperEvent> f(ACTION_WHISPER, 322, TIMER_WHISPER_POLL, initial_whisper_event);
  auto& binding = *f.slot;
  // The start record says held but has a sample time of 0, which marks it as not yet sampled.
  EXPECT_EQ(binding.link.record, (WhisperEvent{0, 6, F10, true}));
  f.api.filetime = NOON;
  sample_whisper(binding);
  f.hold_ctrl_shift(F10);
  // 150000 units of 100 ns are 15 ms. With the 4567 left over in NOON the remainder stays below
  // one millisecond, so the result is exactly NOON_MS + 15.
  f.api.filetime = NOON + 150000;  // 15 ms later
  sample_whisper(binding);
  sample_whisper(binding);  // unchanged, still a publication
  ASSERT_EQ(f.published.size(), 3u);
  EXPECT_EQ(f.published[0], (WhisperEvent{NOON_MS, 6, F10, false}));
  EXPECT_EQ(f.published[1], (WhisperEvent{NOON_MS + 15, 6, F10, true}));
  EXPECT_EQ(f.published[2], f.published[1]);

  // Before 1970 the sample carries 0.
  f.api.filetime = 1000;
  sample_whisper(binding);
  EXPECT_EQ(f.published.back().sampled, 0u);

  // A binding whose registration was moved out samples nothing.
  HotKeyRegistration moved = std::move(binding.registration);
  sample_whisper(binding);
  // Still the four earlier publications.
  EXPECT_EQ(f.published.size(), 4u);
}

TEST(Echo, CountsMatchingPressesOnly) {
  Fixture<EchoEvent> f(ACTION_ECHO, 324, 0, initial_echo_event);
  auto& binding = *f.slot;
  // Packed as WM_HOTKEY delivers it, with the modifiers in the low word and the key in the high
  // word: F7 with Ctrl+Shift is 0x760006. The three mismatches below each change one part: the id,
  // the modifiers, the key.
  const intptr_t lparam = (intptr_t{F7} << 16) | 6;
  EXPECT_TRUE(echo_hot_key_matches(binding, 324, lparam));
  EXPECT_FALSE(echo_hot_key_matches(binding, 320, lparam));
  EXPECT_FALSE(echo_hot_key_matches(binding, 324, (intptr_t{F7} << 16) | 7));
  EXPECT_FALSE(echo_hot_key_matches(binding, 324, (intptr_t{F6} << 16) | 6));

  f.api.filetime = NOON;
  count_echo_press(binding);
  f.api.filetime = NOON + 10000;
  count_echo_press(binding);
  ASSERT_EQ(f.published.size(), 2u);
  EXPECT_EQ(f.published[0], (EchoEvent{NOON_MS, 6, F7, 1}));
  EXPECT_EQ(f.published[1], (EchoEvent{NOON_MS + 1, 6, F7, 2}));

  // The counter is 32 bits wide and wraps, so the press after 4294967295 publishes 0.
  binding.link.record.number = 4294967295u;
  count_echo_press(binding);
  EXPECT_EQ(f.published.back().number, 0u);
}

// An action counts as active if its keys are down now or its last published record says held.
// Rebinding takes the registration out, registers the new one under another id, releases the old
// one and activates the new one in the same slot.
TEST(Rebind, ClutchStatusTakeAndActivate) {
  Fixture<ClutchEvent> f(ACTION_CLUTCH, 320, TIMER_CLUTCH_POLL, initial_clutch_event);
  std::optional<BasicShortcutBinding<RecordingLink<ClutchEvent>>> empty;
  ClutchStatus none = clutch_status(empty);
  EXPECT_FALSE(none.registered || none.active || none.id != 0 || none.key != 0);
  EXPECT_FALSE(take_registration(empty).registered);

  ClutchStatus idle = clutch_status(f.slot);
  EXPECT_TRUE(idle.registered);
  EXPECT_EQ(idle.id, 320);
  EXPECT_EQ(idle.key, F8);
  EXPECT_FALSE(idle.active);
  f.hold_ctrl_shift(F8);
  EXPECT_TRUE(clutch_status(f.slot).active);  // down now, nothing published yet
  press_clutch(*f.slot);
  f.api.down.clear();
  EXPECT_TRUE(clutch_status(f.slot).active);  // published held, not yet polled

  // Move the registration out and give Clutch a new one on a stage id.
  HotKeyRegistration old = take_registration(f.slot);
  // The slot still exists after the take, only without a registration, so a second take yields an
  // empty one.
  EXPECT_TRUE(old.registered);
  EXPECT_FALSE(f.slot->registration.registered);
  EXPECT_FALSE(take_registration(f.slot).registered);
  // Modifiers 3 is Alt (1) plus Ctrl (2), with the key A.
  std::array<Shortcut, 3> changed{Shortcut{0x41, 3}, DEFAULT_BINDINGS.whisper,
                                  DEFAULT_BINDINGS.echo};
  HotKeyRegistration fresh = register_shortcut(WINDOW, 325, changed, ACTION_CLUTCH, f.api);
  ASSERT_TRUE(fresh.registered);
  old.release();
  // Activation publishes a record that is not held, with the new combination, and stops the timer
  // that the press above started. Otherwise readers would still see the old hold.
  activate_clutch(f.slot, std::move(fresh));
  EXPECT_EQ(f.published.back(), (ClutchEvent{3, 0x41, false}));
  EXPECT_TRUE(f.api.timers.empty());
  EXPECT_EQ(clutch_status(f.slot).id, 325);
  EXPECT_FALSE(f.api.is_live(320));

  // Activating over a live registration releases the old one.
  HotKeyRegistration again = register_shortcut(WINDOW, 326, DEFAULT_BINDINGS.as_array(),
                                               ACTION_CLUTCH, f.api);
  // Nothing was taken out first this time, so the assignment itself has to release 325.
  activate_clutch(f.slot, std::move(again));
  EXPECT_FALSE(f.api.is_live(325));
  EXPECT_TRUE(f.api.is_live(326));
}

// Whisper is active if its keys are down now or its last record says held and carries a sample
// time. Without the second condition a binding would look active from the moment it is created.
TEST(Rebind, WhisperActiveAndFreshSample) {
  Fixture<WhisperEvent> f(ACTION_WHISPER, 322, TIMER_WHISPER_POLL, initial_whisper_event);
  // The start record says held but was never sampled.
  EXPECT_FALSE(whisper_active(*f.slot));
  f.api.filetime = NOON;
  f.hold_ctrl_shift(F10);
  sample_whisper(*f.slot);
  f.api.down.clear();
  // The keys are up, but the last publication still says held. The next sample corrects that.
  EXPECT_TRUE(whisper_active(*f.slot));
  sample_whisper(*f.slot);
  EXPECT_FALSE(whisper_active(*f.slot));
  f.hold_ctrl_shift(F10);
  EXPECT_TRUE(whisper_active(*f.slot));

  std::array<Shortcut, 3> changed{DEFAULT_BINDINGS.clutch, Shortcut{0x42, 2},
                                  DEFAULT_BINDINGS.echo};
  f.api.down = {VK_CONTROL_CODE, 0x42};
  // Activation samples at once, so the published record has the current time and the state of the
  // new keys. The old registration is still in the slot and is released by the replacement.
  activate_whisper(f.slot, register_shortcut(WINDOW, 327, changed, ACTION_WHISPER, f.api));
  EXPECT_EQ(f.published.back(), (WhisperEvent{NOON_MS, 2, 0x42, true}));
  EXPECT_FALSE(f.api.is_live(322));
}

// The count belongs to the action and survives the rebind. The sample time goes back to 0 because
// the new combination has not been pressed.
TEST(Rebind, EchoKeepsItsCountAndClearsSampled) {
  Fixture<EchoEvent> f(ACTION_ECHO, 324, 0, initial_echo_event);
  f.api.filetime = NOON;
  count_echo_press(*f.slot);
  count_echo_press(*f.slot);
  std::array<Shortcut, 3> changed{DEFAULT_BINDINGS.clutch, DEFAULT_BINDINGS.whisper,
                                  Shortcut{0x43, 1}};
  activate_echo(f.slot, register_shortcut(WINDOW, 325, changed, ACTION_ECHO, f.api));
  EXPECT_EQ(f.published.back(), (EchoEvent{0, 1, 0x43, 2}));
  EXPECT_EQ(echo_event_json(f.published.back()),
            R"({"number":2,"sampled":0,"shortcut":"Alt+C"})");
}

// Activation needs an existing slot, since the link and the window live there. An empty one ends
// the process with this message instead of being ignored.
TEST(RebindDeathTest, ActivatingAnEmptySlotIsFatal) {
  std::optional<BasicShortcutBinding<RecordingLink<EchoEvent>>> empty;
  EXPECT_DEATH(activate_echo(empty, HotKeyRegistration{}), "no echo binding");
}

TEST(Bindings, AssigningDropsWhatWasHeld) {
  FakeHotKeyApi api;
  // Builds a Clutch binding on the real event slot and returns it with a reader, which can still
  // look at the slot's version after the binding is gone.
  auto make = [&](int32_t id, const std::array<Shortcut, 3>& bindings) {
    HotKeyRegistration reg = register_shortcut(WINDOW, id, bindings, ACTION_CLUTCH, api);
    auto [handle, reader] = make_event_slot(initial_clutch_event(reg));
    return std::make_pair(
        ShortcutBinding(std::move(reg), EventLink(std::move(handle)), WINDOW, TIMER_CLUTCH_POLL),
        reader);
  };
  auto [first, first_reader] = make(320, defaults());
  auto [second, second_reader] =
      make(325, {Shortcut{0x41, 2}, DEFAULT_BINDINGS.whisper, DEFAULT_BINDINGS.echo});
  // Move assignment must first give up what the target holds: its timer, its registration and its
  // link. The kill is issued although no timer was started, because the binding has a timer id.
  first = std::move(second);
  EXPECT_EQ(api.kill_timer_calls, 1);
  EXPECT_FALSE(api.is_live(320));
  EXPECT_TRUE(api.is_live(325));
  // The lowest bit of the version marks a closed slot, so odd means closed and even means open.
  EXPECT_EQ(first_reader.slot()->version() & 1, 1u);   // the old link closed
  EXPECT_EQ(second_reader.slot()->version() & 1, 0u);  // the new one lives on
  EXPECT_EQ(first.registration.id, 325);
}

// Covers both ends of ownership: a binding that was moved from must leave the timer and the hot
// key alone, and the one that received them must clean up both.
TEST(Bindings, DropKillsTimerThenUnregisters) {
  Fixture<WhisperEvent> f(ACTION_WHISPER, 322, TIMER_WHISPER_POLL, initial_whisper_event);
  // Set by hand, as creating a binding starts no timer.
  ASSERT_TRUE(f.api.set_timer(WINDOW, TIMER_WHISPER_POLL, 15));
  auto moved = std::move(*f.slot);  // a moved-from binding releases nothing
  f.slot.reset();
  EXPECT_EQ(f.api.kill_timer_calls, 0);
  EXPECT_TRUE(f.api.is_live(322));
  {
    std::optional<BasicShortcutBinding<RecordingLink<WhisperEvent>>> slot(std::move(moved));
    drop_binding(slot);
  }
  EXPECT_EQ(f.api.kill_timer_calls, 1);
  EXPECT_TRUE(f.api.timers.empty());
  EXPECT_FALSE(f.api.is_live(322));

  Fixture<EchoEvent> echo(ACTION_ECHO, 324, 0, initial_echo_event);
  drop_binding(echo.slot);
  // Echo's timer id is 0, so there is nothing to kill, but its hot key is still released.
  EXPECT_EQ(echo.api.kill_timer_calls, 0);
  EXPECT_FALSE(echo.api.is_live(324));
}

// The program's binding type over the real latest-value slot: each handler
// call is one publication that the link's readers see.
TEST(EventLinkBinding, PublishesIntoTheActionsSlot) {
  FakeHotKeyApi api;
  HotKeyRegistration reg = register_shortcut(WINDOW, 320, defaults(), ACTION_CLUTCH, api);
  auto [handle, reader] = make_event_slot(initial_clutch_event(reg));
  std::optional<ShortcutBinding> slot;
  slot.emplace(std::move(reg), EventLink(std::move(handle)), WINDOW, TIMER_CLUTCH_POLL);
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F8};
  press_clutch(*slot);
  poll_clutch_hold(*slot);
  // Each publication raises the version by 2, which keeps it even while the slot is open: 4 after
  // a press and one tick, and 6 after the release.
  EXPECT_EQ(reader.slot()->version(), 4u);
  EXPECT_EQ(reader.read_and_mark_seen(), (ClutchEvent{6, F8, true}));
  api.down.clear();
  poll_clutch_hold(*slot);
  EXPECT_EQ(reader.read_and_mark_seen(), (ClutchEvent{6, F8, false}));
  EXPECT_EQ(reader.slot()->version(), 6u);
  EXPECT_FALSE(clutch_status(slot).active);
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F8};
  press_clutch(*slot);
  api.down.clear();
  // The keys are up, so this can only come from the record held in the slot.
  EXPECT_TRUE(clutch_status(slot).active);  // read back from the slot
  EXPECT_EQ(slot->link.current<ClutchEvent>(), (ClutchEvent{6, F8, true}));
  slot.reset();
  EXPECT_EQ(reader.slot()->version() & 1, 1u);  // dropping the binding closed the slot
  EXPECT_FALSE(api.is_live(320));
}

// The same rule as with the recording link, but the last record is now read back from the real
// slot: the start record does not count as active, and a held sample does even after the keys are
// up.
TEST(EventLinkBinding, WhisperActivityReadsTheSlot) {
  FakeHotKeyApi api;
  HotKeyRegistration reg = register_shortcut(WINDOW, 322, defaults(), ACTION_WHISPER, api);
  auto [handle, reader] = make_event_slot(initial_whisper_event(reg));
  ShortcutBinding binding(std::move(reg), EventLink(std::move(handle)), WINDOW,
                          TIMER_WHISPER_POLL);
  EXPECT_FALSE(whisper_active(binding));
  api.filetime = NOON;
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F10};
  sample_whisper(binding);
  api.down.clear();
  EXPECT_TRUE(whisper_active(binding));
  EXPECT_EQ(reader.read_and_mark_seen(), (WhisperEvent{NOON_MS, 6, F10, true}));
}

// A slot is made for one event type, and a link refuses to publish any other. Here an Echo slot
// meets a Clutch event, first through a handler and then directly.
TEST(EventLinkBindingDeathTest, AnotherActionsRecordIsFatal) {
  FakeHotKeyApi api;
  HotKeyRegistration reg = register_shortcut(WINDOW, 324, defaults(), ACTION_ECHO, api);
  auto [handle, reader] = make_event_slot(initial_echo_event(reg));
  ShortcutBinding binding(std::move(reg), EventLink(std::move(handle)));
  // The keys must be down, or press_clutch would return before it publishes. Each death check runs
  // in a child process, so the binding is intact for the second one.
  api.down = {VK_CONTROL_CODE, VK_SHIFT_CODE, F7};
  EXPECT_DEATH(press_clutch(binding), "another action");
  EXPECT_DEATH(binding.link.publish(ClutchEvent{}), "another action");
}

}  // namespace
}  // namespace vantro
