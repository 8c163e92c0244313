#pragma once

// The main window's teardown on WM_DESTROY, written over any state with the
// UiState field names so that its order can be checked without Windows.
// Each server handle and binding stops what it stands for when destroyed.

#include <optional>
#include <utility>

namespace vantro {

// Takes the value out of the slot, leaving it empty, and destroys it before
// returning. An empty slot is skipped.
template <class T>
void drop_slot(std::optional<T>& slot) {
  if (!slot) return;
  std::optional<T> taken(std::move(slot));
  slot.reset();
}

// `effects` gives remove_tray_icon(), destroy_window(splash) and post_quit().
// Order: tray icon, splash window, then Wingman, voice keys, Clutch,
// Whisper, Echo, zero metrics, account link, and last the quit message.
// Nothing waits for a server thread; timers, the invite mode and the other
// fields are left alone (the window's destruction ends its timers).
template <class State, class Effects>
void tear_down_main_window(State& state, Effects& effects) {
  if (state.tray_icon_added) {
    effects.remove_tray_icon();
    state.tray_icon_added = false;
  }
  auto splash = std::exchange(state.splash_window, {});
  state.splash_shown_at.reset();
  if (splash) effects.destroy_window(splash);
  drop_slot(state.wingman_server);
  drop_slot(state.voice_key_state);
  drop_slot(state.clutch_binding);
  drop_slot(state.whisper_binding);
  drop_slot(state.echo_binding);
  drop_slot(state.zero_server);
  drop_slot(state.account_server);
  effects.post_quit();
}

}  // namespace vantro
