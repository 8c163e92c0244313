/*
 * Sends the page's key commands (read, set and restore) through the bridge and compares the reply
 * with what is really registered, announced and stored. The three shortcuts and the two voice keys
 * share one fake hot-key table, so they can stand in each other's way as they would in Windows.
 * The restore tests build on this: mute is moved onto Clutch's default combination, and the bridge
 * has to free, register and, on failure, roll back in an order that works. Most tests call
 * open_web_app first, since only then are there live keys to change; blocked combinations are set
 * after the keys have been moved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/key_bridge.hpp"
#include "base/local_app_data_fixture.hpp"
#include "shortcuts/hot_key_fake_api.hpp"

using namespace vantro;
using vantro::testing::FakeHotKeyApi;
using vantro::testing::RecordingLink;

namespace {

constexpr uint32_t ALT = MODIFIER_ALT, CTRL = MODIFIER_CTRL, SHIFT = MODIFIER_SHIFT;
// Each name stands for the function key together with Ctrl+Shift. F8, F10, F7, F5 and F4 are the
// defaults of Clutch, Whisper, Echo, mute and deafen; F9 is nobody's default and serves to detect
// a fallback.
constexpr Shortcut F4{0x73, CTRL | SHIFT}, F5{0x74, CTRL | SHIFT}, F7{0x76, CTRL | SHIFT}, F8{0x77, CTRL | SHIFT},
    F9{0x78, CTRL | SHIFT}, F10{0x79, CTRL | SHIFT};
constexpr Shortcut CTRL_ALT_A{'A', CTRL | ALT};
WindowHandle const MAIN = reinterpret_cast<WindowHandle>(0x1234);

// Empty until the web app is opened. The recording link writes events to a vector of the fixture
// instead of sending them to a page.
template <class Event>
using Slot = std::optional<BasicShortcutBinding<RecordingLink<Event>>>;

// The fields the bridge reads, over a fake hot-key table shared by the
// shortcuts and the voice keys.
struct FakeState {
  SavedShortcuts saved_shortcuts;
  Slot<ClutchEvent> clutch_binding;
  Slot<WhisperEvent> whisper_binding;
  Slot<EchoEvent> echo_binding;
  // Empty means that no voice keys are running; a change to mute or deafen is then only saved.
  std::optional<VoiceKeysHandle> voice_key_state;
  std::optional<KeyRequestReceiver> key_requests;
};

// The tests take a snapshot as success and its absence as failure, with the reason in `error`.
struct Reply {
  std::optional<nlohmann::ordered_json> snapshot;
  std::string error;
};

class KeyBridge : public vantro::testing::LocalAppDataTest {
 protected:
  KeyBridge() : LocalAppDataTest("shortcuts.json") {}

  HotKeyRegistration live(int32_t id, Shortcut combination) {
    // Registers in the fake table first, where 0 means success, and only then wraps the result.
    // The table entry carries MOD_NO_REPEAT while the registration is given the plain modifiers,
    // so its shortcut() compares equal to the constants above.
    EXPECT_EQ(api.register_hot_key(MAIN, id, combination.modifiers | MOD_NO_REPEAT, combination.key), 0u);
    return HotKeyRegistration(api, MAIN, id, combination.modifiers, combination.key);
  }
  // As open_web_app leaves it: the three defaults live, the voice keys running.
  void open_web_app() {
    auto clutch = live(HOTKEY_CLUTCH, F8);
    // The first event has to be built before the next statement moves the registration into the
    // binding.
    const auto first_clutch = initial_clutch_event(clutch);
    state.clutch_binding.emplace(std::move(clutch), RecordingLink<ClutchEvent>{first_clutch, &clutch_events}, MAIN,
                                 TIMER_CLUTCH_POLL);
    auto whisper = live(HOTKEY_WHISPER, F10);
    const auto first_whisper = initial_whisper_event(whisper);
    state.whisper_binding.emplace(std::move(whisper), RecordingLink<WhisperEvent>{first_whisper, &whisper_events},
                                  MAIN, TIMER_WHISPER_POLL);
    auto echo = live(HOTKEY_ECHO, F7);
    const auto first_echo = initial_echo_event(echo);
    // Echo is bound without a poll timer, unlike Clutch and Whisper.
    state.echo_binding.emplace(std::move(echo), RecordingLink<EchoEvent>{first_echo, &echo_events}, MAIN);
    // Stands in for the real voice server: it opens no socket, but publishes the initial state in
    // an event slot. The reader goes into the fixture because a local one would be destroyed when
    // the lambda returns.
    VoiceServerStart server = [this](LaunchUrl&, VoiceKeysState initial) -> std::optional<VoiceServer> {
      auto [handle, reader] = make_event_slot(initial);
      auto [sender, receiver] = make_channel<PttKeyItem>();
      voice_reader.emplace(std::move(reader));
      return VoiceServer{std::move(handle), std::move(receiver)};
    };
    // Uses the same table as the shortcuts and adds mute and deafen, which brings the live entries
    // to five.
    state.voice_key_state = start_voice_keys(MAIN, url, api, server);
    // A fatal failure here leaves only this helper; the calling test would carry on.
    ASSERT_TRUE(state.voice_key_state);
  }

  Reply run(KeyCommand command) {
    // Calls the bridge directly, without the request queue; the last test covers the queue.
    KeyReply reply = bridge::run_key_command(state, MAIN, command, api);
    return {reply.snapshot, reply.error};
  }
  Reply set(std::string action, uint16_t key, uint32_t modifiers) {
    return run(KeyCommandSet{std::move(action), key, modifiers});
  }
  Reply set(std::string action, Shortcut combination) {
    return set(std::move(action), combination.key, combination.modifiers);
  }
  // What the program's own record says is live, with a missing and an unregistered key both giving
  // nothing. The restore tests compare it with table_has, because a failed rollback could leave
  // the two disagreeing.
  std::optional<Shortcut> voice_live(const std::optional<HotKeyRegistration>& key) const {
    if (!key || !key->registered) return std::nullopt;
    return key->shortcut();
  }
  // What the fake table holds for an id: what Windows would deliver.
  std::optional<Shortcut> table_has(int32_t id) const {
    // The no-repeat flag is masked out so that the result compares equal to a plain combination.
    for (const auto& r : api.live)
      if (r.window == MAIN && r.id == id) return Shortcut{static_cast<uint16_t>(r.key), r.modifiers & ~MOD_NO_REPEAT};
    return std::nullopt;
  }
  // What the page is told of mute and deafen: a live combination or none.
  struct PageVoiceKeys {
    std::optional<Shortcut> mute, deafen;
  };
  PageVoiceKeys page_voice_keys() const {
    // Needs running voice keys, since the optional is dereferenced unchecked.
    const VoiceKeysState shown = state.voice_key_state->state();
    auto key = [](bool registered, uint32_t modifiers, uint16_t key) {
      return registered ? std::optional<Shortcut>(Shortcut{key, modifiers}) : std::nullopt;
    };
    return {key(shown.mute_registered, shown.mute_modifiers, shown.mute_key),
            key(shown.deafen_registered, shown.deafen_modifiers, shown.deafen_key)};
  }
  // Clutch on Ctrl+Alt+A and mute on Ctrl+Shift+F8, the default Clutch
  // combination; then a restore while another program holds the default mute.
  Reply restore_with_the_default_mute_taken(std::set<std::pair<uint32_t, uint32_t>> also_taken = {}) {
    // The order matters: Clutch must leave Ctrl+Shift+F8 before mute may take it, or the set is
    // refused as a conflict. Mute in turn leaves Ctrl+Shift+F5, which can then be given to another
    // program.
    open_web_app();
    EXPECT_TRUE(set("clutch", CTRL_ALT_A).snapshot);
    EXPECT_TRUE(set("mute", F8).snapshot);
    // Read after both changes and before the restore, so a test can tell whether a failed restore
    // altered the file.
    shortcuts_file_before = vantro::testing::read_bytes(file_);
    api.taken = std::move(also_taken);
    api.taken.insert({F5.modifiers, F5.key});
    return run(KeyCommandRestore{});
  }

  // Declared before `state` and therefore destroyed after it, so the table outlives the
  // registrations made with it.
  FakeHotKeyApi api;
  FakeState state;
  LaunchUrl url{"https", "app.example.test", std::nullopt};
  std::optional<EventReader<VoiceKeysState>> voice_reader;
  std::vector<ClutchEvent> clutch_events;
  std::vector<WhisperEvent> whisper_events;
  std::vector<EchoEvent> echo_events;
  std::string shortcuts_file_before;
};

nlohmann::ordered_json snapshot(const char* clutch, const char* deafen, const char* echo, const char* mute,
                                const char* notice, const char* whisper) {
  // The members are written in alphabetical order, the same order the bridge replies in.
  return nlohmann::ordered_json::parse(std::string("{\"clutch\":\"") + clutch + "\",\"deafen\":\"" + deafen +
                                       "\",\"echo\":\"" + echo + "\",\"mute\":\"" + mute + "\",\"notice\":\"" +
                                       notice + "\",\"whisper\":\"" + whisper + "\"}");
}

TEST_F(KeyBridge, ReadBeforeAnyRoomGivesTheDefaultsWithSortedKeys) {
  // No binding exists yet, so the combinations cannot come from live registrations. Comparing the
  // dumped text also fixes the order of the members.
  const Reply reply = run(KeyCommandRead{});
  ASSERT_TRUE(reply.snapshot);
  EXPECT_EQ(reply.snapshot->dump(),
            R"({"clutch":"Ctrl+Shift+F8","deafen":"Ctrl+Shift+F4","echo":"Ctrl+Shift+F7","mute":"Ctrl+Shift+F5","notice":"","whisper":"Ctrl+Shift+F10"})");
}

TEST_F(KeyBridge, SetIsCheckedInItsOrder) {
  open_web_app();
  struct Case {
    const char* action;
    uint16_t key;
    uint32_t modifiers;
    // The rows show which check wins: first the combination, then the action's name, then
    // conflicts. "bogus" with a bare A gets the complaint about the key, and only with Ctrl the
    // one about the name. 0x7B is F12, refused even with Ctrl, and 9 contains the Windows-key bit
    // 8 besides Alt. The last five rows run into each of the five holders once.
    const char* error;
  } cases[] = {
      {"clutch", 65, 0, "Use a function key, or add Ctrl, Shift or Alt."},
      {"bogus", 65, 0, "Use a function key, or add Ctrl, Shift or Alt."},
      {"clutch", 0x7B, CTRL, "Use a function key, or add Ctrl, Shift or Alt."},
      {"clutch", 65, 9, "Use a function key, or add Ctrl, Shift or Alt."},
      {"bogus", 65, CTRL, "Unknown shortcut."},
      {"Clutch", 65, CTRL, "Unknown shortcut."},
      {"whisper", F5.key, F5.modifiers, "Toggle mute already uses Ctrl+Shift+F5."},
      {"deafen", F8.key, F8.modifiers, "Focus Clutch already uses Ctrl+Shift+F8."},
      {"echo", F10.key, F10.modifiers, "Whisper already uses Ctrl+Shift+F10."},
      {"mute", F4.key, F4.modifiers, "Toggle deafen already uses Ctrl+Shift+F4."},
      {"clutch", F7.key, F7.modifiers, "Echo already uses Ctrl+Shift+F7."},
  };
  for (const Case& c : cases) {
    const Reply reply = set(c.action, c.key, c.modifiers);
    EXPECT_FALSE(reply.snapshot) << c.action << " " << c.key;
    EXPECT_EQ(reply.error, c.error);
  }
  // Three shortcuts and two voice keys make five calls, so a refused set never reached the hot-key
  // table.
  EXPECT_EQ(api.register_calls.size(), 5u);  // only open_web_app's
  // Its own combination is no conflict: nothing to save.
  const Reply same = set("clutch", F8);
  ASSERT_TRUE(same.snapshot);
  EXPECT_EQ((*same.snapshot)["notice"], "These shortcuts are already saved.");
}

TEST_F(KeyBridge, SetClutchAppliesItAndTheSnapshotShowsIt) {
  open_web_app();
  const Reply reply = set("clutch", 'A', CTRL | ALT);
  ASSERT_TRUE(reply.snapshot) << reply.error;
  EXPECT_EQ(*reply.snapshot, snapshot("Ctrl+Alt+A", "Ctrl+Shift+F4", "Ctrl+Shift+F7", "Ctrl+Shift+F5",
                                      "Shortcuts saved and active in this call.", "Ctrl+Shift+F10"));
  EXPECT_EQ(state.clutch_binding->registration.shortcut(), (Shortcut{'A', CTRL | ALT}));
  // The event lists modifiers before the key, the reverse of Shortcut.
  EXPECT_EQ(clutch_events.back(), (ClutchEvent{CTRL | ALT, 'A', false}));
}

TEST_F(KeyBridge, SetMuteRebindsTheRunningVoiceKeysOrSavesThemForLater) {
  open_web_app();
  Reply reply = set("mute", 'M', CTRL | ALT);
  ASSERT_TRUE(reply.snapshot) << reply.error;
  EXPECT_EQ((*reply.snapshot)["notice"], "Shortcuts saved.");
  EXPECT_EQ((*reply.snapshot)["mute"], "Ctrl+Alt+M");
  // With the voice keys running, the new combination must be live at once, not merely saved.
  EXPECT_EQ(voice_live(state.voice_key_state->mute), (Shortcut{'M', CTRL | ALT}));
  // From here on the voice keys are stopped, so the next set can only reach the store. The reply
  // has to combine the new deafen with the mute saved earlier.
  state.voice_key_state.reset();
  reply = set("deafen", 'D', CTRL | ALT);
  ASSERT_TRUE(reply.snapshot) << reply.error;
  EXPECT_EQ((*reply.snapshot)["deafen"], "Ctrl+Alt+D");
  EXPECT_EQ((*reply.snapshot)["mute"], "Ctrl+Alt+M");  // read back from the store
  EXPECT_EQ(load_voice_prefs().deafen, (Shortcut{'D', CTRL | ALT}));
}

TEST_F(KeyBridge, RestoreWhileClutchIsHeldLeavesEverything) {
  open_web_app();
  ASSERT_TRUE(set("clutch", 'A', CTRL | ALT).snapshot);
  ASSERT_TRUE(set("mute", 'M', CTRL | ALT).snapshot);
  // Makes the record look as if the key were down. The restore must then refuse as a whole: mute
  // keeps its own combination, both live and in the preferences.
  state.clutch_binding->link.record.held = true;
  const Reply reply = run(KeyCommandRestore{});
  EXPECT_FALSE(reply.snapshot);
  EXPECT_EQ(reply.error, "Release the shortcuts before saving.");
  EXPECT_EQ(voice_live(state.voice_key_state->mute), (Shortcut{'M', CTRL | ALT}));
  EXPECT_EQ(state.voice_key_state->prefs().mute, (Shortcut{'M', CTRL | ALT}));
}

// The program's own mute key on a default Clutch combination: restore still
// reaches all five defaults, none of them on a fallback.
TEST_F(KeyBridge, RestoreGetsPastTheProgramsOwnVoiceKeys) {
  open_web_app();
  ASSERT_TRUE(set("clutch", 'A', CTRL | ALT).snapshot);
  // Mute now occupies the combination Clutch has to return to. Unless the voice keys let go before
  // the shortcuts are registered, Clutch would find its default in use.
  ASSERT_TRUE(set("mute", F8).snapshot);
  ASSERT_EQ(voice_live(state.voice_key_state->mute), F8);
  const Reply reply = run(KeyCommandRestore{});
  ASSERT_TRUE(reply.snapshot) << reply.error;
  EXPECT_EQ(*reply.snapshot, snapshot("Ctrl+Shift+F8", "Ctrl+Shift+F4", "Ctrl+Shift+F7", "Ctrl+Shift+F5",
                                      "Shortcuts restored.", "Ctrl+Shift+F10"));
  EXPECT_EQ(state.clutch_binding->registration.shortcut(), F8);
  EXPECT_EQ(voice_live(state.voice_key_state->mute), F5);
  EXPECT_EQ(voice_live(state.voice_key_state->deafen), F4);
  for (const auto& r : api.live) EXPECT_NE(r.key, F9.key) << "a fallback went live";
}

TEST_F(KeyBridge, RestoreBlockedByAnotherProgramFailsAndPutsTheVoiceKeysBack) {
  open_web_app();
  ASSERT_TRUE(set("clutch", 'A', CTRL | ALT).snapshot);
  ASSERT_TRUE(set("whisper", 'W', CTRL | ALT).snapshot);
  ASSERT_TRUE(set("mute", F8).snapshot);
  // Whisper's default and its fallback belong to another program.
  api.taken = {{F10.modifiers, F10.key}, {CTRL | SHIFT, 0x7A}};
  const Reply reply = run(KeyCommandRestore{});
  EXPECT_FALSE(reply.snapshot);
  EXPECT_EQ(reply.error, "Windows could not register Ctrl+Shift+F10. Your previous shortcuts are still active.");
  // Everything stands as before the restore, including mute on Ctrl+Shift+F8, which it can hold
  // only because Clutch is back on Ctrl+Alt+A.
  EXPECT_EQ(state.clutch_binding->registration.shortcut(), (Shortcut{'A', CTRL | ALT}));
  EXPECT_EQ(state.whisper_binding->registration.shortcut(), (Shortcut{'W', CTRL | ALT}));
  EXPECT_EQ(voice_live(state.voice_key_state->mute), F8);
  EXPECT_EQ(voice_live(state.voice_key_state->deafen), F4);
  EXPECT_EQ(state.voice_key_state->prefs().mute, F8);
  // Five entries again: the rollback neither lost a key nor left an extra one behind.
  EXPECT_EQ(api.live.size(), 5u);
}

// The shortcut defaults went live, the voice defaults could not: the restore
// as a whole failed, so Clutch gives the default Clutch combination back and
// the program's own mute key returns to it.
TEST_F(KeyBridge, RestoreWhoseVoiceKeysFailPutsTheShortcutsBackFirst) {
  const Reply reply = restore_with_the_default_mute_taken();
  EXPECT_FALSE(reply.snapshot);
  EXPECT_EQ(reply.error, "Windows could not register Ctrl+Shift+F5. Another app may use it.");
  // The rollback has to move Clutch first: while it holds Ctrl+Shift+F8, mute cannot be registered
  // there again.
  ASSERT_TRUE(state.clutch_binding->registration.registered);
  EXPECT_EQ(state.clutch_binding->registration.shortcut(), CTRL_ALT_A);
  EXPECT_EQ(table_has(state.clutch_binding->registration.id), CTRL_ALT_A);
  EXPECT_EQ(clutch_events.back(), (ClutchEvent{CTRL | ALT, 'A', false}));
  // The cached bindings, in the order Clutch, Whisper, Echo, and the file's bytes must both be
  // those from before the restore.
  EXPECT_EQ(cached_shortcuts(state.saved_shortcuts), (StoredBindings{CTRL_ALT_A, F10, F7}));
  EXPECT_EQ(vantro::testing::read_bytes(file_), shortcuts_file_before);
  // Mute is checked in every place that keeps it: the table, the registration, the state shown to
  // the page, the preferences in memory and those in the store.
  EXPECT_EQ(table_has(HOTKEY_MUTE), F8);
  EXPECT_EQ(table_has(HOTKEY_DEAFEN), F4);
  EXPECT_EQ(voice_live(state.voice_key_state->mute), F8);
  EXPECT_EQ(page_voice_keys().mute, F8);
  EXPECT_EQ(page_voice_keys().deafen, F4);
  EXPECT_EQ(state.voice_key_state->prefs().mute, F8);
  EXPECT_EQ(load_voice_prefs().mute, F8);
  EXPECT_EQ(api.live.size(), 5u);
  const Reply read = run(KeyCommandRead{});
  ASSERT_TRUE(read.snapshot);
  EXPECT_EQ(*read.snapshot,
            snapshot("Ctrl+Alt+A", "Ctrl+Shift+F4", "Ctrl+Shift+F7", "Ctrl+Shift+F8", "", "Ctrl+Shift+F10"));
}

// Ctrl+Alt+A went to another program during the restore: Clutch keeps the
// default, mute cannot have its key back, and the page is told so.
TEST_F(KeyBridge, RestoreThatCannotPutAVoiceKeyBackShowsItUnregistered) {
  // With Ctrl+Alt+A blocked as well, the rollback breaks at its first step: Clutch stays on
  // Ctrl+Shift+F8, which is the key mute needs.
  const Reply reply = restore_with_the_default_mute_taken({{CTRL_ALT_A.modifiers, CTRL_ALT_A.key}});
  EXPECT_FALSE(reply.snapshot);
  // The error still names the combination that made the restore fail, not the one that hindered
  // the rollback.
  EXPECT_EQ(reply.error, "Windows could not register Ctrl+Shift+F5. Another app may use it.");
  EXPECT_EQ(state.clutch_binding->registration.shortcut(), F8);
  EXPECT_EQ(table_has(state.clutch_binding->registration.id), F8);
  EXPECT_EQ(table_has(HOTKEY_MUTE), std::nullopt);
  EXPECT_EQ(voice_live(state.voice_key_state->mute), std::nullopt);
  EXPECT_EQ(page_voice_keys().mute, std::nullopt);
  // One voice key that cannot return must not take the other with it: deafen is live again.
  EXPECT_EQ(table_has(HOTKEY_DEAFEN), F4);
  EXPECT_EQ(page_voice_keys().deafen, F4);
}

TEST_F(KeyBridge, QueuedRequestsAreAllAnsweredInOrderByOneMessage) {
  open_web_app();
  auto [sender, receiver] = make_channel<KeyRequest>();
  // The handler takes its requests from the state, so the receiving end has to be stored there
  // before the call.
  state.key_requests.emplace(std::move(receiver));
  auto [first_reply, first_answer] = make_one_shot<KeyReply>();
  auto [second_reply, second_answer] = make_one_shot<KeyReply>();
  auto [third_reply, third_answer] = make_one_shot<KeyReply>();
  ASSERT_TRUE(sender.send({KeyCommandSet{"echo", 'E', CTRL | ALT}, std::move(first_reply)}));
  ASSERT_TRUE(sender.send({KeyCommandRead{}, std::move(second_reply)}));
  ASSERT_TRUE(sender.send({KeyCommandRead{}, std::move(third_reply)}));
  { auto gone = std::move(third_answer); }  // this asker stopped waiting
  // One call has to empty the whole queue, and the reply nobody waits for must not stop it.
  bridge::handle_key_requests(state, MAIN, api);
  auto first = first_answer.take();
  auto second = second_answer.take();
  ASSERT_TRUE(first && first->snapshot);
  ASSERT_TRUE(second && second->snapshot);
  EXPECT_EQ((*first->snapshot)["notice"], "Shortcuts saved and active in this call.");
  EXPECT_EQ((*second->snapshot)["echo"], "Ctrl+Alt+E");  // sees the first one's change
  // A notice belongs to the reply of the command that caused it; the read that follows does not
  // repeat it.
  EXPECT_EQ((*second->snapshot)["notice"], "");
  // A message that finds the queue empty does nothing.
  bridge::handle_key_requests(state, MAIN, api);
}

}  // namespace
