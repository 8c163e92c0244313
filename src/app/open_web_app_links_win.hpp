#pragma once

#include <windows.h>

#include <optional>

#include "launch/launch_url.hpp"
#include "app/ui_state_win.hpp"

namespace vantro {

// The Clutch, Whisper and Echo bindings of a new session; an empty one has
// no hot key, no timer and no link.
struct HotKeyLinks {
  std::optional<ShortcutBinding> clutch;
  std::optional<ShortcutBinding> whisper;
  std::optional<ShortcutBinding> echo;
};

// Registers the three hot keys with the stored bindings (read once into
// `state.saved_shortcuts`) and starts one event link for each that
// registered; each started link appends its three keys to the fragment. A
// hot key whose link (or, for Whisper, whose 15 ms timer) does not start is
// unregistered again. UI thread only.
HotKeyLinks open_hot_key_links(UiState& state, HWND main_window, LaunchUrl& url);

}  // namespace vantro
