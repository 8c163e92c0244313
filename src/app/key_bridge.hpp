#pragma once

// The UI thread's side of the key commands that the page sends through the
// account link: every request queued on the channel is run here, in queue
// order, against the shortcut store and hot keys and the voice keys, and
// answered exactly once. Written over any state with the UiState field
// names (saved_shortcuts, clutch_binding, whisper_binding, echo_binding,
// voice_key_state, key_requests), so it runs without Windows. UI thread only.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shortcuts/apply_shortcuts.hpp"
#include "shortcuts/key_command.hpp"
#include "shortcuts/shortcut.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "voice_keys/voice_keys.hpp"
#include "voice_keys/voice_prefs.hpp"

namespace vantro {

inline constexpr char KEY_NOT_VALID[] = "Use a function key, or add Ctrl, Shift or Alt.";
inline constexpr char KEY_UNKNOWN_ACTION[] = "Unknown shortcut.";
inline constexpr char KEY_VOICE_SAVED[] = "Shortcuts saved.";
inline constexpr char KEY_RESTORED[] = "Shortcuts restored.";

struct VoiceKeyPair {
  Shortcut mute;
  Shortcut deafen;
};

// The voice keys in force: the running voice keys' own, else the stored ones.
inline VoiceKeyPair current_voice_keys(const std::optional<VoiceKeysHandle>& voice) {
  if (voice) return {voice->prefs().mute, voice->prefs().deafen};
  const VoicePrefs stored = load_voice_prefs();
  return {stored.mute, stored.deafen};
}

// Live voice hot keys taken out of the way for a restore, to be put back
// when the restore fails before the voice keys get their own defaults.
struct SuspendedVoiceKeys {
  struct Key {
    HotKeyApi* api;
    WindowHandle hwnd;
    int32_t id;
    Shortcut combination;
  };
  std::optional<Key> mute;
  std::optional<Key> deafen;
};

inline std::optional<SuspendedVoiceKeys::Key> suspend_voice_key(std::optional<HotKeyRegistration>& slot) {
  if (!slot || !slot->registered) return std::nullopt;
  SuspendedVoiceKeys::Key key{slot->api, slot->hwnd, slot->id, slot->shortcut()};
  slot.reset();  // unregisters it
  return key;
}

// False when the key was taken out and cannot be had again.
inline bool resume_voice_key(const std::optional<SuspendedVoiceKeys::Key>& key,
                             std::optional<HotKeyRegistration>& slot) {
  if (!key || slot) return true;
  if (key->api->register_hot_key(key->hwnd, key->id, key->combination.modifiers | MOD_NO_REPEAT,
                                 key->combination.key) != 0)
    return false;
  slot.emplace(*key->api, key->hwnd, key->id, key->combination.modifiers, key->combination.key);
  return true;
}

namespace bridge {

template <class State>
nlohmann::ordered_json keys_snapshot(State& state, std::string_view notice) {
  const StoredBindings& saved = cached_shortcuts(state.saved_shortcuts);
  const VoiceKeyPair voice = current_voice_keys(state.voice_key_state);
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  snapshot["clutch"] = shortcut_label(saved.clutch);
  snapshot["deafen"] = shortcut_label(voice.deafen);
  snapshot["echo"] = shortcut_label(saved.echo);
  snapshot["mute"] = shortcut_label(voice.mute);
  snapshot["notice"] = std::string(notice);
  snapshot["whisper"] = shortcut_label(saved.whisper);
  return snapshot;
}

template <class State>
ShortcutChange apply_state_shortcuts(State& state, WindowHandle hwnd, const StoredBindings& next, HotKeyApi& api) {
  return apply_shortcuts(hwnd, next, state.saved_shortcuts, state.clutch_binding, state.whisper_binding,
                         state.echo_binding, api);
}

template <class State>
KeyReply set_key(State& state, WindowHandle hwnd, const KeyCommandSet& command, HotKeyApi& api) {
  const Shortcut asked{command.key, command.modifiers};
  // Before the action is even looked at.
  if (!shortcut_is_valid(asked)) return KeyReply::failure(KEY_NOT_VALID);
  const StoredBindings saved = cached_shortcuts(state.saved_shortcuts);
  const VoiceKeyPair voice = current_voice_keys(state.voice_key_state);
  struct Action {
    std::string_view name;
    std::string_view display;
    Shortcut current;
  };
  const std::array<Action, 5> actions{{{"clutch", "Focus Clutch", saved.clutch},
                                       {"whisper", "Whisper", saved.whisper},
                                       {"echo", "Echo", saved.echo},
                                       {"mute", "Toggle mute", voice.mute},
                                       {"deafen", "Toggle deafen", voice.deafen}}};
  int chosen = -1;
  for (int i = 0; i < 5; ++i)
    if (command.action == actions[i].name) chosen = i;
  if (chosen < 0) return KeyReply::failure(KEY_UNKNOWN_ACTION);
  for (int i = 0; i < 5; ++i) {
    if (i == chosen || actions[i].current != asked) continue;
    return KeyReply::failure(std::string(actions[i].display) + " already uses " + shortcut_label(asked) + ".");
  }
  if (chosen < 3) {
    StoredBindings next = saved;
    (chosen == 0 ? next.clutch : chosen == 1 ? next.whisper : next.echo) = asked;
    ShortcutChange change = apply_state_shortcuts(state, hwnd, next, api);
    if (!change.ok) return KeyReply::failure(std::move(change.text));
    return KeyReply::success(keys_snapshot(state, change.text));
  }
  const Shortcut mute = chosen == 3 ? asked : voice.mute;
  const Shortcut deafen = chosen == 4 ? asked : voice.deafen;
  auto voice_change = set_voice_hot_keys(state.voice_key_state, mute, deafen);
  if (!voice_change) return KeyReply::failure(std::move(voice_change).error());
  return KeyReply::success(keys_snapshot(state, KEY_VOICE_SAVED));
}

// The program's own voice keys may hold a default Clutch, Whisper or Echo
// combination ("set" compares mute and deafen with the saved bindings only).
// Their registrations are released for the moment, so the defaults can be
// had, and put back when the restore fails. A restore fails as a whole:
// when the voice keys cannot have their defaults, the shortcuts are applied
// again as they were (hot keys, cache and file), which frees the
// combinations the voice keys go back to. A voice key that still cannot be
// had is shown to the page as not registered.
template <class State>
KeyReply restore_keys(State& state, WindowHandle hwnd, HotKeyApi& api) {
  const StoredBindings previous = cached_shortcuts(state.saved_shortcuts);
  SuspendedVoiceKeys suspended;
  if (state.voice_key_state) {
    auto in_the_way = [](const std::optional<HotKeyRegistration>& key) {
      if (!key || !key->registered) return false;
      for (const Shortcut& wanted : DEFAULT_BINDINGS.as_array())
        if (key->shortcut() == wanted) return true;
      return false;
    };
    if (in_the_way(state.voice_key_state->mute) || in_the_way(state.voice_key_state->deafen)) {
      suspended.mute = suspend_voice_key(state.voice_key_state->mute);
      suspended.deafen = suspend_voice_key(state.voice_key_state->deafen);
    }
  }
  auto put_back = [&] {
    if (!state.voice_key_state) return;
    const bool mute_back = resume_voice_key(suspended.mute, state.voice_key_state->mute);
    const bool deafen_back = resume_voice_key(suspended.deafen, state.voice_key_state->deafen);
    if (!mute_back || !deafen_back) set_voice_hot_key_state(*state.voice_key_state);
  };
  ShortcutChange change = apply_state_shortcuts(state, hwnd, DEFAULT_BINDINGS, api);
  if (!change.ok) {
    put_back();
    return KeyReply::failure(std::move(change.text));
  }
  auto voice_change = set_voice_hot_keys(state.voice_key_state, DEFAULT_MUTE, DEFAULT_DEAFEN);
  if (!voice_change) {
    // Its own failure, if any, leaves the defaults in force; the voice
    // keys then get whatever of their old combinations is still free.
    (void)apply_state_shortcuts(state, hwnd, previous, api);
    put_back();
    return KeyReply::failure(std::move(voice_change).error());
  }
  return KeyReply::success(keys_snapshot(state, KEY_RESTORED));
}

template <class State>
KeyReply run_key_command(State& state, WindowHandle hwnd, const KeyCommand& command,
                         HotKeyApi& api = system_hot_key_api()) {
  if (std::holds_alternative<KeyCommandRead>(command)) return KeyReply::success(keys_snapshot(state, ""));
  if (const auto* set = std::get_if<KeyCommandSet>(&command)) return set_key(state, hwnd, *set, api);
  return restore_keys(state, hwnd, api);
}

// WM_APP_KEY_COMMAND: everything queued by now, oldest first. A reply whose
// asker stopped waiting is dropped; the command has taken effect all the same.
template <class State>
void handle_key_requests(State& state, WindowHandle hwnd, HotKeyApi& api = system_hot_key_api()) {
  if (!state.key_requests) return;
  auto requests = state.key_requests->drain();
  for (KeyRequest& request : requests) (void)request.reply.send(run_key_command(state, hwnd, request.command, api));
}

}  // namespace bridge
}  // namespace vantro
