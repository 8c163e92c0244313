/*
 * Takes the voice keys from start to shutdown with the system calls and the server replaced by
 * fakes. Starting reads the stored keys, registers two hot keys and hands the first state to the
 * server function, which returns the publishing side of a slot and the receiving side of a
 * channel. The fixture keeps the opposite ends, so a test sees each publication as a version
 * change and can queue keys as a page would. Time is passed into the poll, so no test has to wait.
 */
#include "voice_keys/voice_keys.hpp"

#include <gtest/gtest.h>

#include "base/local_app_data_fixture.hpp"
#include "base/ui_ids.hpp"
#include "shortcuts/hot_key_fake_api.hpp"

namespace vantro {
namespace {

using namespace std::chrono_literals;
using testing::FakeHotKeyApi;
using testing::read_bytes;
using testing::write_bytes;

// A made-up value; the tests only compare it with the window recorded at registration.
WindowHandle const MAIN = reinterpret_cast<WindowHandle>(0x1234);
// Each holds a virtual key and its modifiers: 0x74 is F5, and 6 is Ctrl (2) plus Shift (4). The
// preference files below write the same pair in decimal, as [116, 6].
constexpr Shortcut F5{0x74, 6}, F4{0x73, 6}, F6{0x75, 6};

// The voice keys over a fake system and an in-memory server half: the test
// reads the slot as a socket would and sends keys as a socket would.
class VoiceKeysTest : public testing::LocalAppDataTest {
 protected:
  VoiceKeysTest() : LocalAppDataTest("voice-keys.json") {}

  void write_prefs(std::string_view text) {
    std::filesystem::create_directories(folder_);
    write_bytes(file_, text);
  }

  // Calls the real start function with a server function that stores the initial state and keeps
  // the reader and sender for the test. With server_starts false it returns before creating them,
  // so publications() must not be called afterwards.
  std::optional<VoiceKeysHandle> start(bool server_starts = true) {
    VoiceServerStart server = [this, server_starts](LaunchUrl& url, VoiceKeysState initial) -> std::optional<VoiceServer> {
      initial_ = initial;
      if (!server_starts) return std::nullopt;
      auto [handle, reader] = make_event_slot(initial);
      auto [sender, receiver] = make_channel<PttKeyItem>();
      reader_.emplace(std::move(reader));
      sender_.emplace(std::move(sender));
      // The fragment is added only once the server has started, which is why a failed start must
      // leave the URL without one.
      append_fragment_keys(url, "voicePort=1&voiceToken=t");
      return VoiceServer{std::move(handle), std::move(receiver)};
    };
    return start_voice_keys(MAIN, url_, api_, server);
  }

  // Publications since the last call (each publish advances the version by 2).
  uint64_t publications() {
    // The low bit is set when the slot closes, so it is masked off before counting. Going from
    // version 4 to 10 means three publications; the next call then counts from 10.
    const uint64_t version = reader_->slot()->version() & ~uint64_t{1};
    const uint64_t count = (version - counted_) / 2;
    counted_ = version;
    return count;
  }

  // As a fixture member it outlives the handles local to each test, whose destruction still makes
  // calls on it.
  FakeHotKeyApi api_;
  LaunchUrl url_{"https", "app.example.test", std::nullopt};
  VoiceKeysState initial_;
  std::optional<EventReader<VoiceKeysState>> reader_;
  std::optional<ChannelSender<PttKeyItem>> sender_;
  uint64_t counted_ = 0;
};

TEST_F(VoiceKeysTest, StartRegistersBothKeysAndPublishesTheirState) {
  auto handle = start();
  ASSERT_TRUE(handle);
  ASSERT_EQ(api_.register_calls.size(), 2u);
  EXPECT_EQ(api_.register_calls[0].id, HOTKEY_MUTE);
  // The 0x4000 is added at registration and is not part of the shortcut's own modifiers, which
  // stay 6.
  EXPECT_EQ(api_.register_calls[0].modifiers, 6u | 0x4000u);
  EXPECT_EQ(api_.register_calls[0].key, 0x74u);
  EXPECT_EQ(api_.register_calls[1].id, HOTKEY_DEAFEN);
  EXPECT_EQ(api_.register_calls[1].key, 0x73u);
  EXPECT_EQ(api_.register_calls[1].window, MAIN);
  EXPECT_EQ(voice_state_json(handle->state()),
            R"({"beat":0,"deafen":0,"deafenLabel":"Ctrl+Shift+F4","held":false,"mute":0,)"
            R"("muteLabel":"Ctrl+Shift+F5","open":0,"ptt":null,"pttLabel":null})");
  EXPECT_EQ(handle->state(), initial_);
  EXPECT_FALSE(api_.timers.count(TIMER_PTT_POLL));
  // Without a push-to-talk key, starting kills the poll timer instead of setting it, hence one
  // call and no timer.
  EXPECT_EQ(api_.kill_timer_calls, 1);
  EXPECT_EQ(url_.fragment(), std::optional<std::string_view>("voicePort=1&voiceToken=t"));
  EXPECT_FALSE(std::filesystem::exists(file_));  // starting never writes
}

TEST_F(VoiceKeysTest, StoredKeysAndATakenMuteKey) {
  write_prefs(R"({"ptt": 70, "mute": [124, 0], "deafen": [65, 3]})");
  // The fake's entry puts the modifiers before the key, the reverse of Shortcut. It matches the
  // stored mute key [124, 0], as 124 is 0x7C.
  api_.taken.insert({0, 0x7C});
  auto handle = start();
  ASSERT_TRUE(handle);
  // A key that is taken does not fail the start: its registration stays empty and its label null,
  // while the other key works as usual.
  EXPECT_FALSE(handle->mute);
  ASSERT_TRUE(handle->deafen);
  const VoiceKeysState state = handle->state();
  EXPECT_FALSE(state.mute_registered);
  EXPECT_TRUE(state.deafen_registered);
  EXPECT_EQ(state.ptt, 70);
  EXPECT_NE(voice_state_json(state).find(R"("deafenLabel":"Ctrl+Alt+A")"), std::string::npos);
  EXPECT_NE(voice_state_json(state).find(R"("muteLabel":null)"), std::string::npos);
  EXPECT_NE(voice_state_json(state).find(R"("ptt":70,"pttLabel":"F")"), std::string::npos);
  EXPECT_EQ(api_.timers.at(TIMER_PTT_POLL), 20u);
  // A press of the key that did not register is never counted.
  EXPECT_FALSE(api_.is_live(HOTKEY_MUTE));
}

TEST_F(VoiceKeysTest, NoServerLeavesNoHotKeyAndNoHandle) {
  EXPECT_FALSE(start(false));
  // Both keys are registered before the server is tried, so a failed server has to undo them, in
  // reverse order.
  EXPECT_EQ(api_.register_calls.size(), 2u);
  EXPECT_TRUE(api_.live.empty());
  ASSERT_EQ(api_.unregister_calls.size(), 2u);
  EXPECT_EQ(api_.unregister_calls[0].second, HOTKEY_DEAFEN);
  EXPECT_EQ(api_.unregister_calls[1].second, HOTKEY_MUTE);
  EXPECT_FALSE(url_.fragment());
}

TEST_F(VoiceKeysTest, PressesCountAndWrap) {
  auto handle = start();
  count_voice_hot_key(*handle, HOTKEY_MUTE);
  count_voice_hot_key(*handle, HOTKEY_DEAFEN);
  count_voice_hot_key(*handle, HOTKEY_DEAFEN);
  // Starting publishes nothing itself, because the slot is created with the initial state; these
  // three are the presses alone.
  EXPECT_EQ(publications(), 3u);
  EXPECT_EQ(handle->state().mute, 1);
  EXPECT_EQ(handle->state().deafen, 2);
  count_voice_hot_key(*handle, 999);  // published unchanged
  EXPECT_EQ(publications(), 1u);
  EXPECT_EQ(handle->state().mute, 1);
  // The counter stands at 1, so 65535 more presses bring it to 65536, which wraps to 0 in 16 bits.
  for (int i = 0; i < 65535; ++i) count_voice_hot_key(*handle, HOTKEY_MUTE);
  EXPECT_EQ(handle->state().mute, 0);
  std::optional<VoiceKeysHandle> slot(std::move(handle));
  signal_open_shortcuts(slot);
  EXPECT_EQ(slot->state().open, 1);
  std::optional<VoiceKeysHandle> none;
  signal_open_shortcuts(none);  // nothing to tell
}

TEST_F(VoiceKeysTest, PollPublishesPressRepeatsAndRelease) {
  write_prefs(R"({"ptt": 70, "mute": [116, 6], "deafen": [115, 6]})");
  auto handle = start();
  ASSERT_TRUE(handle);
  const auto t0 = VoiceClock::now();
  poll_ptt(*handle, t0);  // up and published up: nothing
  EXPECT_EQ(publications(), 0u);

  api_.down.insert(70);
  std::vector<std::pair<int, uint16_t>> seen;  // (ms, beat) of each publication
  auto t = t0 + 20ms;
  for (int ms = 20; ms <= 1000; ms += 20, t += 20ms) {
    poll_ptt(*handle, t);
    // This call also resets the count, so each tick is judged on its own publications.
    if (publications() != 0) {
      EXPECT_TRUE(handle->state().held);
      seen.emplace_back(ms, handle->state().beat);
    }
  }
  // At the first tick, then at the first tick 400 ms after the last.
  const std::vector<std::pair<int, uint16_t>> expected{{20, 1}, {420, 2}, {820, 3}};
  EXPECT_EQ(seen, expected);

  api_.down.clear();
  // This tick is at 1020 ms, only 200 ms after the last publication: a release is published at
  // once and does not wait for the repeat interval. It advances the beat as well.
  poll_ptt(*handle, t);
  EXPECT_EQ(publications(), 1u);
  EXPECT_FALSE(handle->state().held);
  EXPECT_EQ(handle->state().beat, 4);
  for (int i = 0; i < 50; ++i) poll_ptt(*handle, t += 20ms);
  EXPECT_EQ(publications(), 0u);

  // A last publication that lies ahead of now is no time at all.
  api_.down.insert(70);
  // This press is published ten seconds ahead, so the next call runs with a time before it. The
  // difference must count as zero and not as a huge elapsed time, which would trigger a repeat.
  poll_ptt(*handle, t + 10s);
  EXPECT_EQ(publications(), 1u);
  poll_ptt(*handle, t);
  EXPECT_EQ(publications(), 0u);
  // Modifiers do not matter; other keys neither.
  api_.down = {0x41, 0x11};
  // The push-to-talk key 70 is no longer in the set, so this tick is a release although two other
  // keys are down.
  poll_ptt(*handle, t + 11s);
  EXPECT_FALSE(handle->state().held);
}

TEST_F(VoiceKeysTest, PageKeysAreSavedPublishedAndArmThePoll) {
  write_prefs(R"({"ptt": 70, "mute": [116, 6], "deafen": [115, 6]})");
  auto handle = start();
  api_.down.insert(70);
  poll_ptt(*handle, VoiceClock::now());
  ASSERT_TRUE(handle->state().held);
  const uint16_t beat = handle->state().beat;
  publications();

  // Two sockets queue before the UI thread runs: one message applies both.
  ASSERT_TRUE(sender_->send(PttKeyItem(0x20)));
  ASSERT_TRUE(sender_->send(PttKeyItem(0xA2)));
  apply_ptt_keys(*handle);
  EXPECT_EQ(publications(), 2u);
  EXPECT_EQ(handle->state().ptt, 0xA2);
  // Changing the key clears held even though the old key 70 is still down, and the beat stays as
  // it was, since no press or release of the new key has been seen.
  EXPECT_FALSE(handle->state().held);
  EXPECT_EQ(handle->state().beat, beat);
  EXPECT_EQ(handle->prefs().ptt, std::optional<uint16_t>(0xA2));
  // Loading again shows that the key reached the file and not just the handle's copy.
  EXPECT_EQ(load_voice_prefs().ptt, std::optional<uint16_t>(0xA2));
  EXPECT_EQ(api_.timers.at(TIMER_PTT_POLL), 20u);
  // The new key is down: the next tick says so.
  api_.down.insert(0xA2);
  poll_ptt(*handle, VoiceClock::now());
  EXPECT_TRUE(handle->state().held);

  apply_ptt_keys(*handle);  // nothing queued
  publications();
  EXPECT_EQ(publications(), 0u);

  // An empty item removes the key: the state holds 0, the file and the JSON hold null, and the
  // poll timer is killed.
  ASSERT_TRUE(sender_->send(PttKeyItem()));
  apply_ptt_keys(*handle);
  EXPECT_EQ(handle->state().ptt, 0);
  EXPECT_FALSE(handle->state().held);
  EXPECT_FALSE(api_.timers.count(TIMER_PTT_POLL));
  EXPECT_NE(read_bytes(file_).find("\"ptt\": null,"), std::string::npos);
  EXPECT_NE(voice_state_json(handle->state()).find(R"("ptt":null,"pttLabel":null)"), std::string::npos);
}

TEST_F(VoiceKeysTest, RebindSwapsKeepsAndRollsBack) {
  write_prefs(R"({"ptt": 70, "mute": [116, 6], "deafen": [115, 6]})");
  std::optional<VoiceKeysHandle> handle = start();
  publications();

  // Exchanging the two combinations works: both old keys go first.
  ASSERT_TRUE(set_voice_hot_keys(handle, F4, F5).ok());
  EXPECT_EQ(handle->mute->shortcut(), F4);
  EXPECT_EQ(handle->deafen->shortcut(), F5);
  EXPECT_EQ(publications(), 1u);
  EXPECT_EQ(handle->state().mute_key, 0x73);
  EXPECT_EQ(handle->state().deafen_key, 0x74);
  VoicePrefs stored = load_voice_prefs();
  // Rebinding rewrites the whole file, so the push-to-talk key 70 must survive it.
  EXPECT_EQ(stored, (VoicePrefs{70, F4, F5}));

  // The combinations already in force: success, published again.
  ASSERT_TRUE(set_voice_hot_keys(handle, F4, F5).ok());
  EXPECT_EQ(publications(), 1u);

  // The new deafen key is held by another program.
  const std::string before = read_bytes(file_);
  api_.taken.insert({6, 0x75});
  // F5 is free for mute once the old keys are released, but F6 fails for deafen. Both old
  // combinations must then be registered again, and neither the file nor the slot may change.
  auto result = set_voice_hot_keys(handle, F5, F6);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows could not register Ctrl+Shift+F6. Another app may use it.");
  EXPECT_EQ(handle->mute->shortcut(), F4);
  EXPECT_EQ(handle->deafen->shortcut(), F5);
  EXPECT_TRUE(api_.is_live(HOTKEY_MUTE));
  EXPECT_TRUE(api_.is_live(HOTKEY_DEAFEN));
  EXPECT_EQ(read_bytes(file_), before);
  EXPECT_EQ(publications(), 0u);
  EXPECT_EQ(handle->prefs(), (VoicePrefs{70, F4, F5}));

  // The new mute key is taken: the error names mute.
  result = set_voice_hot_keys(handle, F6, F4);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows could not register Ctrl+Shift+F6. Another app may use it.");

  // Invalid or equal combinations change nothing at all.
  const size_t calls = api_.register_calls.size();
  // The three pairs are two equal keys, a letter without modifiers and a refused function key,
  // 0x7B. All give the same message, even where the two keys differ, and are rejected before
  // anything is registered.
  for (auto [mute, deafen] : {std::pair{F5, F5}, std::pair{Shortcut{0x41, 0}, F4}, std::pair{F5, Shortcut{0x7B, 6}}}) {
    result = set_voice_hot_keys(handle, mute, deafen);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Choose different keys for mute and deafen.");
  }
  EXPECT_EQ(api_.register_calls.size(), calls);
  EXPECT_EQ(publications(), 0u);
}

TEST_F(VoiceKeysTest, ChangeWhileNotRunningIsSavedForTheNextStart) {
  write_prefs(R"({"ptt": 220, "mute": [116, 6], "deafen": [115, 6]})");
  std::optional<VoiceKeysHandle> none;
  const std::string before = read_bytes(file_);
  for (auto [mute, deafen] : {std::pair{F5, F5}, std::pair{Shortcut{0x41, 0}, F4}}) {
    auto result = set_voice_hot_keys(none, mute, deafen);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Choose different keys for mute and deafen.");
  }
  EXPECT_EQ(read_bytes(file_), before);
  // With no handle the change goes only to the file: nothing is registered, and the stored
  // push-to-talk key 220 is kept. The key 0x7C is accepted without modifiers, unlike the letter
  // above.
  ASSERT_TRUE(set_voice_hot_keys(none, F6, Shortcut{0x7C, 0}).ok());
  EXPECT_EQ(load_voice_prefs(), (VoicePrefs{220, F6, Shortcut{0x7C, 0}}));
  EXPECT_TRUE(api_.register_calls.empty());

  // The folder cannot take the file.
  std::filesystem::remove(file_);
  // A directory now has the preference file's name, and its child keeps it from being empty, so it
  // cannot simply be replaced by a file. Saving must report this as an error.
  std::filesystem::create_directories(file_ / "blocker");
  auto result = set_voice_hot_keys(none, F5, F4);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Windows could not save the shortcuts.");
}

TEST_F(VoiceKeysTest, DropKillsTheTimerReleasesKeysThenClosesTheSlot) {
  write_prefs(R"({"ptt": 70, "mute": [116, 6], "deafen": [115, 6]})");
  std::optional<VoiceKeysHandle> handle = start();
  ASSERT_TRUE(api_.timers.count(TIMER_PTT_POLL));
  std::optional<VoiceKeysHandle> moved(std::move(handle));  // a moved-from handle does nothing
  // The optional still holds the moved-from handle, so its destructor runs here and must leave
  // both hot keys registered.
  handle.reset();
  EXPECT_EQ(api_.live.size(), 2u);
  const int kills = api_.kill_timer_calls;
  drop_voice_keys(moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(api_.kill_timer_calls, kills + 1);
  EXPECT_FALSE(api_.timers.count(TIMER_PTT_POLL));
  ASSERT_EQ(api_.unregister_calls.size(), 2u);
  // Mute is released first here, whereas a failed start releases deafen first.
  EXPECT_EQ(api_.unregister_calls[0].second, HOTKEY_MUTE);
  EXPECT_EQ(api_.unregister_calls[1].second, HOTKEY_DEAFEN);
  // The odd version tells a reader that the slot is closed; the reader can still look at it after
  // the handle is gone.
  EXPECT_TRUE(reader_->slot()->version() & 1);
  // The receiver went away with the handle, so a socket that sends late gets false and its key is
  // not queued.
  EXPECT_FALSE(sender_->send(PttKeyItem(70)));
}

}  // namespace
}  // namespace vantro
