/*
 * Drives apply_shortcuts against a fake hot-key table and checks the answer text, the live
 * registrations, the saved file and the cache as each case needs. A test usually fills the slots
 * with the open_ helpers, which register through the fake, and then calls apply, which clears the
 * call logs so that only the change itself is counted. Slots, cache and fake live as long as one
 * test, so a second apply starts from what the first one left. Refusals come first, then staged
 * changes, swaps, fallbacks, probes and a failed save.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/local_app_data_fixture.hpp"
#include "hot_key_fake_api.hpp"
#include "shortcuts/apply_shortcuts.hpp"

using namespace vantro;
namespace fs = std::filesystem;
using vantro::testing::FakeHotKeyApi;
using vantro::testing::read_bytes;
using vantro::testing::RecordingLink;

namespace {

constexpr uint32_t ALT = MODIFIER_ALT, CTRL = MODIFIER_CTRL, SHIFT = MODIFIER_SHIFT;
constexpr Shortcut CLUTCH_DEFAULT{0x77, CTRL | SHIFT};   // F8
constexpr Shortcut CLUTCH_FALLBACK{0x78, CTRL | SHIFT};  // F9
constexpr Shortcut WHISPER_DEFAULT{0x79, CTRL | SHIFT};  // F10
constexpr Shortcut WHISPER_FALLBACK{0x7A, CTRL | SHIFT}; // F11
constexpr Shortcut ECHO_DEFAULT{0x76, CTRL | SHIFT};     // F7
constexpr Shortcut CTRL_ALT_A{'A', CTRL | ALT};
constexpr Shortcut CTRL_ALT_B{'B', CTRL | ALT};
constexpr Shortcut CTRL_ALT_C{'C', CTRL | ALT};

// The fake only stores and compares this handle, so it need not belong to a real window.
WindowHandle const WINDOW = reinterpret_cast<WindowHandle>(0x1234);

template <class Event>
using Slot = std::optional<BasicShortcutBinding<RecordingLink<Event>>>;

// The three slots as open_web_app leaves them, on a fake hot-key table
// that can hold combinations "for another program".
class ApplyShortcuts : public vantro::testing::LocalAppDataTest {
 protected:
  ApplyShortcuts() : LocalAppDataTest("shortcuts.json") {}

  // Registers in the fake table and wraps the entry in an owning registration. The no-repeat bit
  // goes to the API only; the registration keeps the bare modifiers, so that shortcut() compares
  // equal to the combination passed in.
  HotKeyRegistration live(int32_t id, Shortcut combination) {
    EXPECT_EQ(api.register_hot_key(WINDOW, id, combination.modifiers | MOD_NO_REPEAT, combination.key), 0u);
    return HotKeyRegistration(api, WINDOW, id, combination.modifiers, combination.key);
  }
  void open_clutch(int32_t id, Shortcut combination) {
    auto registration = live(id, combination);
    // Read before the move below, which leaves this registration empty.
    const ClutchEvent first = initial_clutch_event(registration);
    clutch.emplace(std::move(registration), RecordingLink<ClutchEvent>{first, &clutch_events}, WINDOW,
                   TIMER_CLUTCH_POLL);
  }
  void open_whisper(int32_t id, Shortcut combination) {
    auto registration = live(id, combination);
    const WhisperEvent first = initial_whisper_event(registration);
    whisper.emplace(std::move(registration), RecordingLink<WhisperEvent>{first, &whisper_events}, WINDOW,
                    TIMER_WHISPER_POLL);
  }
  void open_echo(int32_t id, Shortcut combination) {
    auto registration = live(id, combination);
    const EchoEvent first = initial_echo_event(registration);
    // Echo counts presses instead of polling, so it gets no timer id.
    echo.emplace(std::move(registration), RecordingLink<EchoEvent>{first, &echo_events}, WINDOW);
  }
  void open_defaults() {
    open_clutch(HOTKEY_CLUTCH, CLUTCH_DEFAULT);
    open_whisper(HOTKEY_WHISPER, WHISPER_DEFAULT);
    open_echo(HOTKEY_ECHO, ECHO_DEFAULT);
  }
  // Clearing the logs drops the calls made by the open_ helpers and by an earlier apply. The live
  // table is left alone, so the slots still own their ids.
  ShortcutChange apply(StoredBindings next) {
    api.register_calls.clear();
    api.unregister_calls.clear();
    return apply_shortcuts(WINDOW, next, cache, clutch, whisper, echo, api);
  }
  // Gives the id and combination a slot is live on, or nullopt both for an empty slot and for a
  // binding whose registration is gone. Compare it with at().
  static std::optional<std::pair<int32_t, Shortcut>> on(const auto& slot) {
    if (!slot || !slot->registration.registered) return std::nullopt;
    return std::pair{slot->registration.id, slot->registration.shortcut()};
  }
  bool file_exists() const { return fs::exists(file_); }

  // Declared before the slots, so it is destroyed after them: a slot that still holds a
  // registration releases it through this object.
  FakeHotKeyApi api;
  // With no file on disk this reads as DEFAULT_BINDINGS, which is what the tests rely on when they
  // open the defaults without filling it.
  SavedShortcuts cache;
  std::vector<ClutchEvent> clutch_events;
  std::vector<WhisperEvent> whisper_events;
  std::vector<EchoEvent> echo_events;
  Slot<ClutchEvent> clutch;
  Slot<WhisperEvent> whisper;
  Slot<EchoEvent> echo;
};

using Hot = std::optional<std::pair<int32_t, Shortcut>>;
Hot at(int32_t id, Shortcut combination) { return std::pair{id, combination}; }

// The first three cases let each pair of actions collide in turn. The others are distinct but not
// allowed: no modifier at all, a key without a name, and modifier bit 8, which is none of Alt,
// Ctrl and Shift (1, 2 and 4).
TEST_F(ApplyShortcuts, RefusesBeforeAnythingIsTouched) {
  open_defaults();
  struct Case {
    StoredBindings next;
    const char* text;
  } cases[] = {
      {{CTRL_ALT_A, CTRL_ALT_A, ECHO_DEFAULT}, SHORTCUTS_NOT_DISTINCT},
      {{CTRL_ALT_A, WHISPER_DEFAULT, CTRL_ALT_A}, SHORTCUTS_NOT_DISTINCT},
      {{CLUTCH_DEFAULT, CTRL_ALT_A, CTRL_ALT_A}, SHORTCUTS_NOT_DISTINCT},
      {{{'A', 0}, WHISPER_DEFAULT, ECHO_DEFAULT}, SHORTCUTS_NOT_VALID},
      {{{0x7B, CTRL}, WHISPER_DEFAULT, ECHO_DEFAULT}, SHORTCUTS_NOT_VALID},  // F12 has no name
      {{CLUTCH_DEFAULT, {'A', 8}, ECHO_DEFAULT}, SHORTCUTS_NOT_VALID},
  };
  for (const Case& c : cases) {
    const ShortcutChange change = apply(c.next);
    EXPECT_FALSE(change.ok);
    EXPECT_EQ(change.text, c.text);
    EXPECT_TRUE(api.register_calls.empty());
  }
  EXPECT_EQ(on(clutch), at(320, CLUTCH_DEFAULT));
  EXPECT_FALSE(file_exists());
}

// Equality with the saved bindings is answered before the check for held keys; otherwise the
// pressed Ctrl+Shift+F8 would give SHORTCUTS_IN_USE.
TEST_F(ApplyShortcuts, TheSavedBindingsAgainNeedNothingEvenWhileHeld) {
  api.down = {0x11, 0x10, 0x77};  // Ctrl+Shift+F8 down, and no web app open
  const ShortcutChange change = apply(DEFAULT_BINDINGS);
  EXPECT_TRUE(change.ok);
  EXPECT_EQ(change.text, SHORTCUTS_ALREADY_SAVED);
  EXPECT_TRUE(api.register_calls.empty());
  EXPECT_FALSE(file_exists());
}

// Two separate reasons to refuse: a record that was published as held although no key is down in
// the fake, and a requested combination that is physically down although no action uses it yet.
TEST_F(ApplyShortcuts, RefusesWhileAShortcutIsInUse) {
  open_defaults();
  clutch->link.record.held = true;  // the page was told Clutch is held
  ShortcutChange change = apply({CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT});
  EXPECT_EQ(change.text, SHORTCUTS_IN_USE);
  // Cleared so that the second refusal can only come from the keys.
  clutch->link.record.held = false;
  api.down = {0x11, 0x12, 'C'};  // the new Echo combination is down
  change = apply({CLUTCH_DEFAULT, WHISPER_DEFAULT, CTRL_ALT_C});
  EXPECT_FALSE(change.ok);
  EXPECT_EQ(change.text, SHORTCUTS_IN_USE);
  EXPECT_TRUE(api.register_calls.empty());
  EXPECT_FALSE(file_exists());
}

// The new combination is registered while the old one is still live, so it needs an id of its own.
// With 320, 322 and 324 in use the first free id is 325, and the action keeps that id afterwards.
TEST_F(ApplyShortcuts, AChangeIsStagedOnAFreeIdAndTheOldOneReleased) {
  open_defaults();
  const size_t published = clutch_events.size();
  ShortcutChange change = apply({CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(change.text, SHORTCUTS_ACTIVE);
  EXPECT_EQ(on(clutch), at(325, CTRL_ALT_A));
  EXPECT_EQ(on(whisper), at(322, WHISPER_DEFAULT));
  EXPECT_EQ(on(echo), at(324, ECHO_DEFAULT));
  EXPECT_FALSE(api.is_live(320));
  // Opening a slot publishes nothing, so this also guards back() against an empty vector.
  ASSERT_GT(clutch_events.size(), published);
  EXPECT_EQ(clutch_events.back(), (ClutchEvent{CTRL | ALT, 'A', false}));
  EXPECT_EQ(read_bytes(file_), serialize_shortcuts_json({CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT}));
  EXPECT_EQ(cached_shortcuts(cache), (StoredBindings{CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT}));
  // Once more: 320 is free again and comes first.
  change = apply({CTRL_ALT_B, WHISPER_DEFAULT, ECHO_DEFAULT});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(on(clutch), at(320, CTRL_ALT_B));
  EXPECT_FALSE(api.is_live(325));
}

// Ids are handed out as the changes are staged: Clutch gets 325, Whisper is unchanged and takes
// none, and Echo gets 326.
TEST_F(ApplyShortcuts, TwoChangesAreStagedInActionOrder) {
  open_defaults();
  const ShortcutChange change = apply({CTRL_ALT_A, WHISPER_DEFAULT, CTRL_ALT_C});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(on(clutch), at(325, CTRL_ALT_A));
  EXPECT_EQ(on(echo), at(326, CTRL_ALT_C));
  ASSERT_EQ(api.register_calls.size(), 2u);
  EXPECT_EQ(api.register_calls[0].id, 325);
  EXPECT_EQ(api.register_calls[1].id, 326);
  // Echo's new combination has not been pressed yet, so its sample time is 0.
  EXPECT_EQ(echo_events.back().sampled, 0u);
}

// Both combinations are still live, so registering either again would be refused as a duplicate.
// The registrations change slots instead and keep their ids, which leaves Clutch on 322 and
// Whisper on 320.
TEST_F(ApplyShortcuts, ASwapMovesTheRegistrationsWithoutRegistering) {
  open_defaults();
  const ShortcutChange change = apply({WHISPER_DEFAULT, CLUTCH_DEFAULT, ECHO_DEFAULT});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(change.text, SHORTCUTS_ACTIVE);
  EXPECT_TRUE(api.register_calls.empty());
  EXPECT_TRUE(api.unregister_calls.empty());
  EXPECT_EQ(on(clutch), at(322, WHISPER_DEFAULT));
  EXPECT_EQ(on(whisper), at(320, CLUTCH_DEFAULT));
}

TEST_F(ApplyShortcuts, ACombinationAnotherProgramHoldsChangesNothing) {
  open_defaults();
  api.taken.insert({CTRL | SHIFT, 0x7A});
  // F11 is asked for outright here, not reached as a fallback, so the error names F11 itself.
  const ShortcutChange change = apply({CLUTCH_DEFAULT, WHISPER_FALLBACK, ECHO_DEFAULT});
  EXPECT_FALSE(change.ok);
  EXPECT_EQ(change.text, "Windows could not register Ctrl+Shift+F11. Your previous shortcuts are still active.");
  EXPECT_EQ(on(whisper), at(322, WHISPER_DEFAULT));
  // Still the three original entries, with nothing staged left behind.
  EXPECT_EQ(api.live.size(), 3u);
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(cached_shortcuts(cache), DEFAULT_BINDINGS);
}

TEST_F(ApplyShortcuts, ADefaultTriesItsFallbackAndTheErrorNamesTheDefault) {
  open_clutch(HOTKEY_CLUTCH, CLUTCH_DEFAULT);
  open_whisper(HOTKEY_WHISPER, CTRL_ALT_B);
  open_echo(HOTKEY_ECHO, ECHO_DEFAULT);
  // The cache has to match the live Whisper binding. Left at the defaults, the request below would
  // equal it and be answered as already saved.
  replace_cached_shortcuts(cache, {CLUTCH_DEFAULT, CTRL_ALT_B, ECHO_DEFAULT});
  api.taken = {{CTRL | SHIFT, 0x79}, {CTRL | SHIFT, 0x7A}};
  ShortcutChange change = apply({CLUTCH_DEFAULT, WHISPER_DEFAULT, ECHO_DEFAULT});
  EXPECT_EQ(change.text, "Windows could not register Ctrl+Shift+F10. Your previous shortcuts are still active.");
  // F10 first, then its fallback F11, both refused.
  EXPECT_EQ(api.register_calls.size(), 2u);
  EXPECT_EQ(api.live.size(), 3u);
  // With only the default taken, the fallback goes live and the default is saved.
  api.taken = {{CTRL | SHIFT, 0x79}};
  change = apply({CLUTCH_DEFAULT, WHISPER_DEFAULT, ECHO_DEFAULT});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(on(whisper), at(325, WHISPER_FALLBACK));
  // The file holds F10, the binding that was asked for, and not the F11 that is live.
  EXPECT_EQ(read_bytes(file_), serialize_shortcuts_json(DEFAULT_BINDINGS));
}

// The three requested bindings, F8, F9 and F7, are distinct, so the plain duplicate check lets
// them pass. The clash is with F9, on which Clutch is live while its saved binding is F8.
TEST_F(ApplyShortcuts, ANewBindingMayNotTakeTheFallbackAnActionIsLiveOn) {
  open_clutch(HOTKEY_CLUTCH, CLUTCH_FALLBACK);
  open_whisper(HOTKEY_WHISPER, WHISPER_DEFAULT);
  open_echo(HOTKEY_ECHO, ECHO_DEFAULT);
  const ShortcutChange change = apply({CLUTCH_DEFAULT, CLUTCH_FALLBACK, ECHO_DEFAULT});
  EXPECT_FALSE(change.ok);
  EXPECT_EQ(change.text, SHORTCUTS_COLLIDE);
}

// An action without a slot has nothing to rebind. Its new combination is registered under
// HOTKEY_PROBE and released at once, which shows that it is available, and the change is then
// saved.
TEST_F(ApplyShortcuts, WithoutLiveActionsTheChangeIsProbedAndSavedForLater) {
  ShortcutChange change = apply({CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(change.text, SHORTCUTS_NEXT_ROOM);
  ASSERT_EQ(api.register_calls.size(), 1u);
  EXPECT_EQ(api.register_calls[0].id, HOTKEY_PROBE);
  EXPECT_TRUE(api.live.empty());
  EXPECT_TRUE(file_exists());
  // Only Clutch and Whisper live: Echo's change is probed, the others staged.
  open_clutch(HOTKEY_CLUTCH, CTRL_ALT_A);
  open_whisper(HOTKEY_WHISPER, WHISPER_DEFAULT);
  change = apply({CTRL_ALT_B, WHISPER_DEFAULT, CTRL_ALT_C});
  ASSERT_TRUE(change.ok) << change.text;
  EXPECT_EQ(change.text, SHORTCUTS_PARTLY_ACTIVE);
  // Echo has no slot here, so its usual id 324 is free and comes before 325.
  EXPECT_EQ(on(clutch), at(324, CTRL_ALT_B));
  EXPECT_FALSE(echo);
  EXPECT_EQ(api.live.size(), 2u);
}

// The save happens after staging and before the old key is given up, so a failure can still be
// undone by dropping the staged registration.
TEST_F(ApplyShortcuts, AFailedSaveKeepsTheOldKeysAndLeavesNoTemporaryFile) {
  open_defaults();
  fs::create_directories(file_);  // a folder where the file should go
  const ShortcutChange change = apply({CTRL_ALT_A, WHISPER_DEFAULT, ECHO_DEFAULT});
  EXPECT_FALSE(change.ok);
  EXPECT_EQ(change.text, SHORTCUTS_SAVE_FAILED);
  EXPECT_EQ(on(clutch), at(320, CLUTCH_DEFAULT));
  EXPECT_FALSE(api.is_live(325));
  EXPECT_EQ(api.live.size(), 3u);
  // The one name left is the folder made above.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"shortcuts.json"});
  EXPECT_EQ(cached_shortcuts(cache), DEFAULT_BINDINGS);
}

}  // namespace
