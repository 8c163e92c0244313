/*
 * Builds the hot key part of a new session in a fixed order: Clutch, Whisper, Echo. Each goes
 * through the same steps, a registration, then a link that extends `url`, then a move of both into
 * the result; Whisper starts its timer in between. A failed step undoes just that hot key and the
 * next one still gets its turn, so the caller sees failures only as empty slots.
 */
#include "app/open_web_app_links_win.hpp"

#include "shortcuts/hot_key.hpp"
#include "local_link/local_link.hpp"
#include "shortcuts/shortcut.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "base/ui_ids.hpp"

namespace vantro {

HotKeyLinks open_hot_key_links(UiState& state, HWND main_window, LaunchUrl& url) {
  const auto bindings = cached_shortcuts(state.saved_shortcuts).as_array();
  HotKeyLinks links;

  // Clutch: its 25 ms poll is set later, by a press; the binding owns it.
  auto clutch = register_shortcut(main_window, HOTKEY_CLUTCH, bindings, ACTION_CLUTCH);
  if (clutch.registered) {
    const auto label = shortcut_label(clutch.modifiers, clutch.key);
    auto link = start_local_link<ClutchEvent>(url, "clutch", label, initial_clutch_event(clutch), clutch_event_json);
    if (!link) {
      clutch.release();
    } else {
      links.clutch.emplace(std::move(clutch), EventLink(std::move(*link)), main_window, TIMER_CLUTCH_POLL);
    }
  }

  // Whisper samples every 15 ms for as long as its binding exists.
  auto whisper = register_shortcut(main_window, HOTKEY_WHISPER, bindings, ACTION_WHISPER);
  if (whisper.registered) {
    HotKeyApi& api = whisper.api != nullptr ? *whisper.api : system_hot_key_api();
    // The timer comes before the link, so a timer that cannot start leaves `url` without Whisper's
    // keys.
    if (!api.set_timer(main_window, TIMER_WHISPER_POLL, TIMER_WHISPER_POLL_MS)) {
      whisper.release();
    } else {
      const auto label = shortcut_label(whisper.modifiers, whisper.key);
      auto link = start_local_link<WhisperEvent>(url, "whisper", label, initial_whisper_event(whisper),
                                                 whisper_event_json);
      if (!link) {
        // No ShortcutBinding exists yet to own the timer, so it is stopped here by hand.
        api.kill_timer(main_window, TIMER_WHISPER_POLL);
        whisper.release();
      } else {
        links.whisper.emplace(std::move(whisper), EventLink(std::move(*link)), main_window, TIMER_WHISPER_POLL);
      }
    }
  }

  auto echo = register_shortcut(main_window, HOTKEY_ECHO, bindings, ACTION_ECHO);
  if (echo.registered) {
    const auto label = shortcut_label(echo.modifiers, echo.key);
    auto link = start_local_link<EchoEvent>(url, "echo", label, initial_echo_event(echo), echo_event_json);
    if (!link) {
      echo.release();
    } else {
      links.echo.emplace(std::move(echo), EventLink(std::move(*link)));
    }
  }
  return links;
}

}  // namespace vantro
