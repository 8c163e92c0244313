#pragma once

// UiState: the UI thread's own state. It is created on the thread's first
// use, touched only on that thread, and destroyed when the thread ends; no
// lock protects it. A handler takes what it needs out of a field (a move, a
// copy or a short borrow) before it calls code that can run a window
// procedure again (a message box, creating or destroying windows, sending
// to the main window), so no field is ever borrowed across a nested loop.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/handoff.hpp"
#include "base/key_channel.hpp"
#include "shortcuts/key_command.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "app/ui_draw_win.hpp"
#include "account_link/account_link.hpp"
#include "app/invite_layout.hpp"
#include "launch/last_room.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "voice_keys/voice_keys.hpp"
#include "wingman/wingman.hpp"
#include "zero_metrics/zero_metrics.hpp"

namespace vantro {

struct UiState {
  // The web app has been opened at least once in this run; never cleared.
  bool session_opened = false;
  // When the web app was last opened; the idle exit waits a little after it.
  std::optional<std::chrono::steady_clock::time_point> session_started_at;
  // Hot keys with their event links; empty before the web app opens.
  std::optional<ShortcutBinding> clutch_binding;
  std::optional<ShortcutBinding> whisper_binding;
  std::optional<ShortcutBinding> echo_binding;
  std::optional<VoiceKeysHandle> voice_key_state;
  // The bindings read once from shortcuts.json.
  SavedShortcuts saved_shortcuts;
  // Server handles of the session; dropping one stops its server.
  std::optional<ZeroMetricsHandle> zero_server;
  std::optional<AccountLinkHandle> account_server;
  std::optional<WingmanServer> wingman_server;
  // Key commands queued by the account link.
  std::optional<KeyRequestReceiver> key_requests;
  // The invite window's page; none while the main window is hidden.
  std::optional<InviteMode> invite_window;
  HWND splash_window = nullptr;
  std::optional<std::chrono::steady_clock::time_point> splash_shown_at;
  // The room being opened through the host check.
  std::optional<LastRoom> pending_room;
  std::uint64_t host_check_generation = 0;
  bool host_check_running = false;
  // The splash of the running check could not be created: its failure
  // shows the retry page all the same.
  bool splash_failed = false;
  bool open_shortcuts_pending = false;
  bool tray_icon_added = false;
  UINT taskbar_created_msg = 0;
  std::optional<UiFonts> ui_fonts;
  std::optional<UiImages> ui_images;
  // Hand-off texts between WM_COPYDATA and WM_APP_FORWARDED_ARGUMENT.
  ForwardedArguments forwarded_arguments;
};

// The calling thread's state, created on first use. UI thread only.
UiState& ui_state();

}  // namespace vantro
