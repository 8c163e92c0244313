#pragma once

// The voice keys on the UI thread: the Toggle mute and Toggle deafen hot
// keys, the push-to-talk poll, the page's push-to-talk keys and the state
// the voice keys server shows the page. Everything here runs on the UI
// thread; the Win32 calls go through HotKeyApi so the logic tests natively.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "launch/launch_url.hpp"
#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_api.hpp"
#include "voice_keys/voice_prefs.hpp"
#include "voice_keys/voice_server.hpp"

namespace vantro {

using VoiceClock = std::chrono::steady_clock;

// While the push-to-talk key stays down, held is published again this often.
inline constexpr std::chrono::milliseconds PTT_HELD_REPEAT{400};

inline constexpr char VOICE_KEYS_CLASH[] = "Choose different keys for mute and deafen.";
inline constexpr char VOICE_KEYS_NOT_SAVED[] = "Windows could not save the shortcuts.";

// The voice keys of a session. Dropping it (drop_voice_keys) kills the
// poll timer, unregisters mute and then deafen, closes the state slot,
// which stops the server and ends every voice socket, and last drops the
// channel's receiving end. Move-only; a moved-from handle does nothing.
class VoiceKeysHandle {
 public:
  VoiceKeysHandle(HotKeyApi& api, WindowHandle timer_hwnd, VoicePrefs prefs,
                  std::optional<HotKeyRegistration> mute, std::optional<HotKeyRegistration> deafen,
                  VoiceServer server, VoiceClock::time_point last_publish);
  VoiceKeysHandle(VoiceKeysHandle&& other) noexcept;
  VoiceKeysHandle& operator=(VoiceKeysHandle&& other) noexcept;
  VoiceKeysHandle(const VoiceKeysHandle&) = delete;
  VoiceKeysHandle& operator=(const VoiceKeysHandle&) = delete;
  ~VoiceKeysHandle() { drop(); }

  // The preferences in force (the key command bridge reads mute and deafen).
  const VoicePrefs& prefs() const noexcept { return prefs_; }
  // A copy of what the page sees now.
  VoiceKeysState state() const;

  // Present while registered; main_window_proc compares WM_HOTKEY's wParam
  // with their ids.
  std::optional<HotKeyRegistration> mute;
  std::optional<HotKeyRegistration> deafen;

 private:
  friend void count_voice_hot_key(VoiceKeysHandle& handle, int32_t id);
  friend void poll_ptt(VoiceKeysHandle& handle, VoiceClock::time_point now);
  friend void apply_ptt_keys(VoiceKeysHandle& handle);
  friend void signal_open_shortcuts(std::optional<VoiceKeysHandle>& handle);
  friend void set_voice_hot_key_state(VoiceKeysHandle& handle);
  friend Result<void, std::string> rebind_voice_hot_keys(VoiceKeysHandle& handle, Shortcut mute,
                                                          Shortcut deafen);
  template <class Change>
  void publish(Change&& change) {
    if (server_) server_->state.modify(std::forward<Change>(change));
  }
  void drop() noexcept;

  HotKeyApi* api_;
  WindowHandle timer_hwnd_;
  VoicePrefs prefs_;
  std::optional<VoiceServer> server_;  // none only once moved from or dropped
  VoiceClock::time_point last_publish_;
};

// How start_voice_keys starts the server half (tests substitute theirs).
using VoiceServerStart = std::function<std::optional<VoiceServer>(LaunchUrl&, VoiceKeysState)>;

// Loads the preferences, registers mute (330) and deafen (331) when their
// combinations are valid, starts the voice keys server, which appends
// "voicePort" and "voiceToken" to the fragment, and arms the push-to-talk
// poll when a key is set. None when the server does not start; the hot
// keys are then released again. UI thread.
std::optional<VoiceKeysHandle> start_voice_keys(WindowHandle main_window, LaunchUrl& url,
                                                HotKeyApi& api = system_hot_key_api(),
                                                const VoiceServerStart& start_server = start_voice_server);

// WM_HOTKEY of mute (330: mute + 1) or deafen (331: deafen + 1); any other
// id publishes the state unchanged.
void count_voice_hot_key(VoiceKeysHandle& handle, int32_t id);

// Timer 332: publishes held when it changed, and while the key stays down
// again once PTT_HELD_REPEAT has passed since the last publication.
void poll_ptt(VoiceKeysHandle& handle, VoiceClock::time_point now);

// WM_APP_VOICE_COMMAND: takes every queued push-to-talk key in order;
// each is saved (errors ignored), published with held false, and arms or
// kills the poll timer.
void apply_ptt_keys(VoiceKeysHandle& handle);

// The tray's "Shortcuts…" while a page is open: open + 1 when running.
void signal_open_shortcuts(std::optional<VoiceKeysHandle>& handle);

// Publishes the mute and deafen hot keys as the handle holds them now: a
// combination while registered, none otherwise.
void set_voice_hot_key_state(VoiceKeysHandle& handle);

// New mute and deafen combinations while running: the old keys are released
// first, the new ones registered; when either fails the old ones come back
// and the error names the combination that failed.
Result<void, std::string> rebind_voice_hot_keys(VoiceKeysHandle& handle, Shortcut mute, Shortcut deafen);

// The key command bridge's change of mute and deafen: a rebind while the
// voice keys run; otherwise the combinations are checked and saved with the
// stored push-to-talk key, to take effect at the next start.
Result<void, std::string> set_voice_hot_keys(std::optional<VoiceKeysHandle>& handle, Shortcut mute,
                                             Shortcut deafen);

// Empties the slot; the handle's destruction does the rest.
inline void drop_voice_keys(std::optional<VoiceKeysHandle>& handle) noexcept { handle.reset(); }

}  // namespace vantro
