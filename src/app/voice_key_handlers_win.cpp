// The main window's entry points into the voice keys. main_window_proc
// borrows voice_key_state for each message; a handler checks the slot
// again because it must never assume it.
#include "app/ui_handlers_win.hpp"
#include "voice_keys/voice_keys.hpp"

namespace vantro {

void count_voice_hot_key(UiState& state, int id) {
  if (state.voice_key_state) count_voice_hot_key(*state.voice_key_state, id);
}

void apply_ptt_keys(UiState& state, HWND) {
  if (state.voice_key_state) apply_ptt_keys(*state.voice_key_state);
}

void on_ptt_timer(UiState& state, HWND) {
  if (state.voice_key_state) poll_ptt(*state.voice_key_state, VoiceClock::now());
}

}  // namespace vantro
