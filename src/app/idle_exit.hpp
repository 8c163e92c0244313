#pragma once

// The idle exit: once the web app has been opened, the program ends a few
// seconds after its last page and voice socket are gone. Written over any
// state with the UiState field names, so that it runs without Windows.
// UI thread only.
//
// `effects` gives set_exit_timer(milliseconds) (arms the one-shot check,
// restarting a running countdown), kill_exit_timer(), destroy_main_window()
// and now() on the monotonic clock.

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"

namespace vantro {

// A new opening drops the previous session's servers, so its pages and
// voice sockets close just before the new page can connect; the program
// waits this long after an opening before it counts itself idle.
inline constexpr std::chrono::seconds SESSION_START_GRACE{15};

// The window procedure's handlers of the same names call these.
namespace idle {

// WM_APP_PAGE_COUNT: a countdown while no page is open, none otherwise.
template <class State, class Effects>
void on_page_count(const State& state, Effects& effects) {
  if (!state.session_opened) return;
  if (OPEN_PAGES.load() != 0) {
    effects.kill_exit_timer();
  } else {
    effects.set_exit_timer(std::chrono::milliseconds(TIMER_EXIT_CHECK_MS));
  }
}

namespace idle_exit_detail {
// What is left of a grace that began at `since`, or none once it is over
// (the end itself still counts as within, to the nanosecond).
inline std::optional<std::chrono::nanoseconds> rest_of_grace(
    std::optional<std::chrono::steady_clock::time_point> since, std::chrono::nanoseconds grace,
    std::chrono::steady_clock::time_point now) {
  if (!since) return std::nullopt;
  const auto elapsed = now > *since ? now - *since : std::chrono::nanoseconds::zero();
  if (elapsed > grace) return std::nullopt;
  return grace - elapsed;
}
}  // namespace idle_exit_detail

// Timer 343. A check that stops for an invite window, a splash or an open
// page or voice socket waits for the next WM_APP_PAGE_COUNT. One that stops
// only because a grace is still running arms itself again for the rest of
// it: nothing else would post once the last socket is gone.
template <class State, class Effects>
void check_exit(const State& state, Effects& effects) {
  effects.kill_exit_timer();
  if (state.invite_window) return;
  if (state.splash_window) return;
  if (OPEN_PAGES.load() != 0) return;
  if (VOICE_SOCKETS.load() != 0) return;
  const auto now = effects.now();
  const auto voice_rest = idle_exit_detail::rest_of_grace(VOICE_IDLE_SINCE.get(), VOICE_IDLE_GRACE, now);
  const auto start_rest = idle_exit_detail::rest_of_grace(state.session_started_at, SESSION_START_GRACE, now);
  if (voice_rest || start_rest) {
    const auto rest = std::max(voice_rest.value_or(std::chrono::nanoseconds::zero()),
                               start_rest.value_or(std::chrono::nanoseconds::zero()));
    // Rounded up and one past, so that the next check finds the grace over.
    effects.set_exit_timer(std::chrono::ceil<std::chrono::milliseconds>(rest) + std::chrono::milliseconds(1));
    return;
  }
  effects.destroy_main_window();
}

}  // namespace idle
}  // namespace vantro
