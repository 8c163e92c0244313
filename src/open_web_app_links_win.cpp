#include "open_web_app_links_win.hpp"

#include "hot_key.hpp"
#include "shortcut.hpp"
#include "shortcut_store.hpp"
#include "ui_ids.hpp"

namespace vantro {
namespace {

// The event link servers are not part of this build yet, so no link
// starts; each hot key then takes the "link does not start" path.
template <class Event>
bool start_event_link(LaunchUrl&, const char* /*name*/, const std::string& /*label*/, const Event&) {
  return false;
}

}  // namespace

HotKeyLinks open_hot_key_links(UiState& state, HWND main_window, LaunchUrl& url) {
  const auto bindings = cached_shortcuts(state.saved_shortcuts).as_array();
  HotKeyLinks links;

  auto clutch = register_shortcut(main_window, HOTKEY_CLUTCH, bindings, ACTION_CLUTCH);
  if (clutch.registered) {
    auto label = shortcut_label(clutch.modifiers, clutch.key);
    if (!start_event_link(url, "clutch", label, initial_clutch_event(clutch))) clutch.release();
  }

  auto whisper = register_shortcut(main_window, HOTKEY_WHISPER, bindings, ACTION_WHISPER);
  if (whisper.registered) {
    if (!SetTimer(main_window, TIMER_WHISPER_POLL, TIMER_WHISPER_POLL_MS, nullptr)) {
      whisper.release();
    } else {
      auto label = shortcut_label(whisper.modifiers, whisper.key);
      if (!start_event_link(url, "whisper", label, initial_whisper_event(whisper))) {
        KillTimer(main_window, TIMER_WHISPER_POLL);
        whisper.release();
      }
    }
  }

  auto echo = register_shortcut(main_window, HOTKEY_ECHO, bindings, ACTION_ECHO);
  if (echo.registered) {
    auto label = shortcut_label(echo.modifiers, echo.key);
    if (!start_event_link(url, "echo", label, initial_echo_event(echo))) echo.release();
  }
  return links;
}

}  // namespace vantro
