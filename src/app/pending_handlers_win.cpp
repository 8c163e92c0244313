// TEMPORARY: do-nothing stand-ins for operations other modules build, so
// that the main window and the start-up link and run today. Whoever lands the
// real operation deletes just its function from this file.

#include "app/ui_handlers_win.hpp"

namespace vantro {

void on_page_count(UiState&, HWND) {}

void check_exit(UiState&, HWND) {}

void count_voice_hot_key(UiState&, int) {}

void apply_ptt_keys(UiState&, HWND) {}

void on_ptt_timer(UiState&, HWND) {}

void signal_open_shortcuts(UiState&) {}

void handle_key_requests(UiState&, HWND) {}

}  // namespace vantro
