#include "voice_keys/voice_keys.hpp"

#include <utility>

#include "base/ui_ids.hpp"

namespace vantro {
namespace {

// Only a valid combination is offered to the system; no fallback key.
std::optional<HotKeyRegistration> register_voice_key(HotKeyApi& api, WindowHandle hwnd, int32_t id,
                                                     const Shortcut& shortcut) {
  if (!shortcut_is_valid(shortcut)) return std::nullopt;
  // 0 means registered. MOD_NO_REPEAT stops a held key from sending further WM_HOTKEY messages; it
  // is left out of the stored modifiers, so shortcut() gives back the plain combination.
  if (api.register_hot_key(hwnd, id, shortcut.modifiers | MOD_NO_REPEAT, shortcut.key) != 0) return std::nullopt;
  return HotKeyRegistration(api, hwnd, id, shortcut.modifiers, shortcut.key);
}

void set_hot_key_fields(VoiceKeysState& state, const std::optional<HotKeyRegistration>& mute,
                        const std::optional<HotKeyRegistration>& deafen) {
  state.mute_registered = mute.has_value();
  state.mute_modifiers = mute ? mute->modifiers : 0;
  state.mute_key = mute ? mute->key : 0;
  state.deafen_registered = deafen.has_value();
  state.deafen_modifiers = deafen ? deafen->modifiers : 0;
  state.deafen_key = deafen ? deafen->key : 0;
}

// Arms timer 332 exactly while a push-to-talk key is set.
void arm_ptt_poll(HotKeyApi& api, WindowHandle hwnd, bool key_set) {
  if (key_set)
    (void)api.set_timer(hwnd, TIMER_PTT_POLL, TIMER_PTT_POLL_MS);
  else
    api.kill_timer(hwnd, TIMER_PTT_POLL);
}

}  // namespace

VoiceKeysHandle::VoiceKeysHandle(HotKeyApi& api, WindowHandle timer_hwnd, VoicePrefs prefs,
                                 std::optional<HotKeyRegistration> mute_,
                                 std::optional<HotKeyRegistration> deafen_, VoiceServer server,
                                 VoiceClock::time_point last_publish)
    : mute(std::move(mute_)),
      deafen(std::move(deafen_)),
      api_(&api),
      timer_hwnd_(timer_hwnd),
      prefs_(prefs),
      server_(std::move(server)),
      last_publish_(last_publish) {}

// Moving from an optional leaves it engaged, so exchange empties the source. With server_ empty,
// the source's destructor returns at once from drop and leaves the timer, now this handle's,
// running.
VoiceKeysHandle::VoiceKeysHandle(VoiceKeysHandle&& other) noexcept
    : mute(std::exchange(other.mute, std::nullopt)),
      deafen(std::exchange(other.deafen, std::nullopt)),
      api_(other.api_),
      timer_hwnd_(other.timer_hwnd_),
      prefs_(other.prefs_),
      server_(std::exchange(other.server_, std::nullopt)),
      last_publish_(other.last_publish_) {}

VoiceKeysHandle& VoiceKeysHandle::operator=(VoiceKeysHandle&& other) noexcept {
  if (this != &other) {
    drop();
    mute = std::exchange(other.mute, std::nullopt);
    deafen = std::exchange(other.deafen, std::nullopt);
    api_ = other.api_;
    timer_hwnd_ = other.timer_hwnd_;
    prefs_ = other.prefs_;
    server_ = std::exchange(other.server_, std::nullopt);
    last_publish_ = other.last_publish_;
  }
  return *this;
}

void VoiceKeysHandle::drop() noexcept {
  // server_ doubles as the mark of a live session, so a second call, or one on a moved-from
  // handle, changes nothing.
  if (!server_) return;
  api_->kill_timer(timer_hwnd_, TIMER_PTT_POLL);
  mute.reset();
  deafen.reset();
  {
    // Closing the slot ends every voice socket and stops the server; the
    // page's keys still queued are dropped after it.
    LinkHandle<VoiceKeysState> closing(std::move(server_->state));
  }
  // The receiver goes last. Left to itself, VoiceServer would destroy it before the state handle,
  // as members die in reverse order of declaration.
  server_.reset();
}

VoiceKeysState VoiceKeysHandle::state() const {
  uint64_t version = 0;  // the writer keeps no "seen" of its own
  return server_ ? server_->state.slot()->read(version) : VoiceKeysState{};
}

std::optional<VoiceKeysHandle> start_voice_keys(WindowHandle main_window, LaunchUrl& url, HotKeyApi& api,
                                                const VoiceServerStart& start_server) {
  const VoicePrefs prefs = load_voice_prefs();
  // An invalid or taken combination does not stop the start: the session runs without that hot key
  // and the page gets null for its label.
  auto mute = register_voice_key(api, main_window, HOTKEY_MUTE, prefs.mute);
  auto deafen = register_voice_key(api, main_window, HOTKEY_DEAFEN, prefs.deafen);
  VoiceKeysState initial;
  initial.mute_registered = mute.has_value();
  initial.mute_modifiers = prefs.mute.modifiers;
  initial.mute_key = prefs.mute.key;
  initial.deafen_registered = deafen.has_value();
  initial.deafen_modifiers = prefs.deafen.modifiers;
  initial.deafen_key = prefs.deafen.key;
  initial.ptt = prefs.ptt.value_or(0);
  // The hot keys come before the server, because the initial state must already say which of them
  // are live.
  auto server = start_server(url, initial);
  if (!server) {
    deafen.reset();
    mute.reset();
    return std::nullopt;
  }
  const auto now = VoiceClock::now();
  arm_ptt_poll(api, main_window, prefs.ptt.has_value());
  return VoiceKeysHandle(api, main_window, prefs, std::move(mute), std::move(deafen), std::move(*server), now);
}

void count_voice_hot_key(VoiceKeysHandle& handle, int32_t id) {
  // The sum is an int cut back to 16 bits, so 65535 + 1 becomes 0; a reader has to compare for
  // change, not for greater.
  handle.publish([id](VoiceKeysState& state) {
    if (id == HOTKEY_DEAFEN)
      state.deafen = static_cast<uint16_t>(state.deafen + 1);
    else if (id == HOTKEY_MUTE)
      state.mute = static_cast<uint16_t>(state.mute + 1);
  });
}

void poll_ptt(VoiceKeysHandle& handle, VoiceClock::time_point now) {
  const bool held = handle.prefs_.ptt && handle.api_->key_down(*handle.prefs_.ptt);
  // A change is published at once. With the key still down and the last publication at 1000 ms, a
  // poll at 1300 does nothing (300 < 400) and one at 1400 raises beat.
  if (held == handle.state().held) {
    if (!held) return;
    // A last publication that lies ahead of now counts as just now.
    const auto elapsed = now > handle.last_publish_ ? now - handle.last_publish_ : VoiceClock::duration::zero();
    if (elapsed < PTT_HELD_REPEAT) return;
  }
  handle.last_publish_ = now;
  handle.publish([held](VoiceKeysState& state) {
    state.held = held;
    state.beat = static_cast<uint16_t>(state.beat + 1);
  });
}

void apply_ptt_keys(VoiceKeysHandle& handle) {
  if (!handle.server_) return;
  // One window message may find several keys; later messages then find the queue empty. The outer
  // optional says whether an item came, the inner one whether it holds a key, so a clear does not
  // end the loop.
  while (auto item = handle.server_->ptt_keys.try_receive()) {
    const PttKeyItem key = *item;
    handle.prefs_.ptt = key;
    // A failed save leaves the new key in force for this run only.
    (void)save_voice_prefs(handle.prefs_);
    // held described the former key. If the new key is already down, the next poll sees a change
    // and publishes it.
    handle.publish([key](VoiceKeysState& state) {
      state.ptt = key.value_or(0);
      state.held = false;
    });
    arm_ptt_poll(*handle.api_, handle.timer_hwnd_, key.has_value());
  }
}

void signal_open_shortcuts(std::optional<VoiceKeysHandle>& handle) {
  if (!handle) return;
  handle->publish([](VoiceKeysState& state) { state.open = static_cast<uint16_t>(state.open + 1); });
}

void set_voice_hot_key_state(VoiceKeysHandle& handle) {
  handle.publish([&handle](VoiceKeysState& state) { set_hot_key_fields(state, handle.mute, handle.deafen); });
}

Result<void, std::string> rebind_voice_hot_keys(VoiceKeysHandle& handle, Shortcut mute, Shortcut deafen) {
  const VoicePrefs candidate{handle.prefs_.ptt, mute, deafen};
  if (!validate_voice_prefs(candidate)) return std::string(VOICE_KEYS_CLASH);

  // Both old keys go before any new one is registered, so the two
  // combinations can change places.
  std::optional<Shortcut> old_mute;
  std::optional<Shortcut> old_deafen;
  if (auto taken = std::exchange(handle.mute, std::nullopt)) old_mute = taken->shortcut();
  if (auto taken = std::exchange(handle.deafen, std::nullopt)) old_deafen = taken->shortcut();

  HotKeyApi& api = *handle.api_;
  auto new_mute = register_voice_key(api, handle.timer_hwnd_, HOTKEY_MUTE, mute);
  auto new_deafen = register_voice_key(api, handle.timer_hwnd_, HOTKEY_DEAFEN, deafen);
  if (new_mute && new_deafen) {
    handle.mute = std::move(new_mute);
    handle.deafen = std::move(new_deafen);
    handle.prefs_ = candidate;
    (void)save_voice_prefs(handle.prefs_);
    set_voice_hot_key_state(handle);
    return Ok{};
  }

  const Shortcut failed = new_mute ? deafen : mute;
  new_mute.reset();
  new_deafen.reset();
  if (old_mute) handle.mute = register_voice_key(api, handle.timer_hwnd_, HOTKEY_MUTE, *old_mute);
  if (old_deafen) handle.deafen = register_voice_key(api, handle.timer_hwnd_, HOTKEY_DEAFEN, *old_deafen);
  return "Windows could not register " + shortcut_label(failed) + ". Another app may use it.";
}

Result<void, std::string> set_voice_hot_keys(std::optional<VoiceKeysHandle>& handle, Shortcut mute,
                                             Shortcut deafen) {
  if (handle) return rebind_voice_hot_keys(*handle, mute, deafen);
  if (mute == deafen || !shortcut_is_valid(mute) || !shortcut_is_valid(deafen))
    return std::string(VOICE_KEYS_CLASH);
  VoicePrefs prefs = load_voice_prefs();
  prefs.mute = mute;
  prefs.deafen = deafen;
  // The file is the sole effect of this path, so a failed save is an error; a rebind ignores it
  // because the new keys are already registered.
  if (!save_voice_prefs(prefs)) return std::string(VOICE_KEYS_NOT_SAVED);
  return Ok{};
}

}  // namespace vantro
