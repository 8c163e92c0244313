// The main window's entry points into the Clutch, Whisper and Echo hot keys.
// main_window_proc calls each only while the action's slot is filled; the
// slot is checked again because a handler must never assume it.
#include "shortcuts/hot_key_binding.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "app/ui_handlers_win.hpp"

namespace vantro {

void press_clutch(UiState& state, HWND) {
  if (state.clutch_binding) press_clutch(*state.clutch_binding);
}

void sample_whisper(UiState& state, HWND) {
  if (state.whisper_binding) sample_whisper(*state.whisper_binding);
}

void count_echo_press(UiState& state, HWND) {
  if (state.echo_binding) count_echo_press(*state.echo_binding);
}

void on_clutch_timer(UiState& state, HWND) {
  if (state.clutch_binding) poll_clutch_hold(*state.clutch_binding);
}

void on_whisper_timer(UiState& state, HWND) {
  if (state.whisper_binding) sample_whisper(*state.whisper_binding);
}

}  // namespace vantro
