/*
 * Runs the queued key requests on UiState with the system's hot keys.
 */
#include "app/key_bridge.hpp"

#include "app/ui_handlers_win.hpp"

namespace vantro {

void handle_key_requests(UiState& state, HWND hwnd) { bridge::handle_key_requests(state, hwnd); }

}  // namespace vantro
