/*
 * Connects the idle-exit rules to the real main window: each handler wraps hwnd in a
 * MainWindowTimer and passes it, with the state, to its namesake in idle.
 */
#include "app/idle_exit.hpp"

#include "app/ui_handlers_win.hpp"

namespace vantro {
namespace {

struct MainWindowTimer {
  HWND hwnd;
  void set_exit_timer(std::chrono::milliseconds delay) {
    // SetTimer on a running id restarts its countdown.
    SetTimer(hwnd, TIMER_EXIT_CHECK, static_cast<UINT>(delay.count()), nullptr);
  }
  void kill_exit_timer() { KillTimer(hwnd, TIMER_EXIT_CHECK); }
  // DestroyWindow works only on the thread that created the window, so check_exit must run there.
  void destroy_main_window() { DestroyWindow(hwnd); }
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

}  // namespace

void on_page_count(UiState& state, HWND hwnd) {
  MainWindowTimer effects{hwnd};
  idle::on_page_count(state, effects);
}

void check_exit(UiState& state, HWND hwnd) {
  MainWindowTimer effects{hwnd};
  idle::check_exit(state, effects);
}

}  // namespace vantro
