#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "shortcuts/hot_key_api.hpp"
#include "shortcuts/shortcut.hpp"
#include "base/ui_ids.hpp"

namespace vantro {

// Added to every registration: no WM_HOTKEY for auto-repeat (Wine ignores
// it, so the handlers must tolerate repeats).
inline constexpr uint32_t MOD_NO_REPEAT = 0x4000;

inline constexpr uint32_t ERROR_HOT_KEY_TAKEN = 1409;

// Action indexes.
inline constexpr int ACTION_CLUTCH = 0;
inline constexpr int ACTION_WHISPER = 1;
inline constexpr int ACTION_ECHO = 2;

// Keys tried with Ctrl+Shift when an action's default is taken: F9, F11, F6.
inline constexpr std::array<uint16_t, 3> FALLBACK_KEYS{0x78, 0x7A, 0x75};

// One live global hot key, or none. Move-only; the owner that drops a live
// one unregisters it. Its combination is what is really registered, which
// may be a fallback rather than the stored binding. When `registered` is
// false the other fields mean nothing. UI thread only.
struct HotKeyRegistration {
  HotKeyRegistration() = default;
  HotKeyRegistration(HotKeyApi& api_, WindowHandle hwnd_, int32_t id_, uint32_t modifiers_,
                     uint16_t key_) noexcept
      : registered(true), hwnd(hwnd_), id(id_), modifiers(modifiers_), key(key_), api(&api_) {}
  HotKeyRegistration(HotKeyRegistration&& other) noexcept { *this = std::move(other); }
  HotKeyRegistration& operator=(HotKeyRegistration&& other) noexcept;
  HotKeyRegistration(const HotKeyRegistration&) = delete;
  HotKeyRegistration& operator=(const HotKeyRegistration&) = delete;
  ~HotKeyRegistration() { release(); }

  Shortcut shortcut() const noexcept { return {key, modifiers}; }
  // Whether the registered combination is down now (false when not live).
  bool held() const;
  // UnregisterHotKey when live; afterwards not registered.
  void release() noexcept;

  bool registered = false;
  WindowHandle hwnd = nullptr;    // the main window, receiver of WM_HOTKEY
  int32_t id = 0;                 // compared with WM_HOTKEY's wParam
  uint32_t modifiers = 0;         // as registered, without MOD_NO_REPEAT
  uint16_t key = 0;               // virtual key as registered
  HotKeyApi* api = nullptr;       // the calls it was registered through
};

// The same as the registration's release(); dropping it does it as well.
inline void release_hot_key(HotKeyRegistration& registration) noexcept { registration.release(); }

// Registers bindings[action] on the window with MOD_NO_REPEAT. When that
// fails and the binding is the action's default, the action's fallback key
// with Ctrl+Shift is tried instead, unless one of the three bindings already
// is that combination. An action above 2 is fatal. UI thread only.
HotKeyRegistration register_shortcut(WindowHandle hwnd, int32_t id,
                                     const std::array<Shortcut, 3>& bindings, int action,
                                     HotKeyApi& api = system_hot_key_api());

// Milliseconds since 1970-01-01 UTC; 0 for a clock before 1970.
uint64_t filetime_to_unix_ms(uint64_t filetime) noexcept;
inline uint64_t now_unix_ms(HotKeyApi& api = system_hot_key_api()) {
  return filetime_to_unix_ms(api.system_time_filetime());
}

// Event records published on the links. modifiers and key are always the
// live registration's combination.
struct ClutchEvent {
  uint32_t modifiers = 0;
  uint16_t key = 0;
  bool held = false;
  friend bool operator==(const ClutchEvent&, const ClutchEvent&) = default;
};

// sampled: milliseconds since 1970, 0 = not sampled yet.
struct WhisperEvent {
  uint64_t sampled = 0;
  uint32_t modifiers = 0;
  uint16_t key = 0;
  bool held = false;
  friend bool operator==(const WhisperEvent&, const WhisperEvent&) = default;
};

// sampled: milliseconds since 1970 of the last press, 0 = none since the
// start or the last rebind; number counts presses, wrapping at 2^32.
struct EchoEvent {
  uint64_t sampled = 0;
  uint32_t modifiers = 0;
  uint16_t key = 0;
  uint32_t number = 0;
  friend bool operator==(const EchoEvent&, const EchoEvent&) = default;
};

// The records a link starts with. Whisper starts "held" with no sample,
// which the activity test reads as not sampled; it is never sent.
ClutchEvent initial_clutch_event(const HotKeyRegistration& registration);
WhisperEvent initial_whisper_event(const HotKeyRegistration& registration);
EchoEvent initial_echo_event(const HotKeyRegistration& registration);

// Compact JSON, members in alphabetical order, "shortcut" the label of the
// record's own combination. Run on the link threads.
std::string clutch_event_json(const ClutchEvent& event);
std::string whisper_event_json(const WhisperEvent& event);
std::string echo_event_json(const EchoEvent& event);

}  // namespace vantro
