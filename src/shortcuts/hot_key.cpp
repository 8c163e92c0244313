/*
 * Registers the global hot key of an action, keeps track of who must unregister it, and turns
 * event records into JSON. register_shortcut hands back a move-only registration carrying the
 * combination the system accepted. The initial records copy that combination and the JSON
 * functions label it, so a fallback shows up under its own name. The two fatal helpers serve the
 * binding and link templates, which call them on an empty slot or a mismatched record.
 */
#include "shortcuts/hot_key.hpp"

#include "base/fatal.hpp"
#include "shortcuts/hot_key_binding.hpp"
#include "shortcuts/hot_key_event_link.hpp"
#include "shortcuts/shortcut_store.hpp"

namespace vantro {
namespace {

constexpr uint64_t UNIX_EPOCH_FILETIME = 116444736000000000ULL;

// MOD_NO_REPEAT goes into the call alone and not into the stored modifiers, because
// echo_hot_key_matches compares those with the bits of WM_HOTKEY's lParam.
bool try_register(HotKeyApi& api, WindowHandle hwnd, int32_t id, const Shortcut& shortcut) {
  return api.register_hot_key(hwnd, id, shortcut.modifiers | MOD_NO_REPEAT, shortcut.key) == 0;
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

// The label holds only letters, digits, spaces and "+", so it needs no
// escaping inside a JSON string.
std::string json_label(uint32_t modifiers, uint16_t key) {
  return "\"" + shortcut_label(modifiers, key) + "\"";
}

}  // namespace

HotKeyRegistration& HotKeyRegistration::operator=(HotKeyRegistration&& other) noexcept {
  if (this != &other) {
    // Must come before the copies: the old hot key can be unregistered only while api, hwnd and id
    // still describe it. From the move constructor this does nothing, since registered starts out
    // false.
    release();
    api = other.api;
    hwnd = other.hwnd;
    id = other.id;
    modifiers = other.modifiers;
    key = other.key;
    // Clearing the source's flag keeps its destructor from unregistering the id that this object
    // now owns.
    registered = std::exchange(other.registered, false);
  }
  return *this;
}

bool HotKeyRegistration::held() const {
  return registered && shortcut_held(modifiers, key, *api);
}

void HotKeyRegistration::release() noexcept {
  if (!registered) return;
  // With the flag cleared, a second call, or the destructor after an explicit release, returns
  // early.
  registered = false;
  api->unregister_hot_key(hwnd, id);
}

HotKeyRegistration register_shortcut(WindowHandle hwnd, int32_t id,
                                     const std::array<Shortcut, 3>& bindings, int action,
                                     HotKeyApi& api) {
  // Checked before action indexes the bindings, the defaults and FALLBACK_KEYS.
  if (action < 0 || action > 2) fatal("hot key action out of range");
  const Shortcut wanted = bindings[action];
  // An invalid binding is never passed to the system; it is treated like a failed registration.
  if (shortcut_is_valid(wanted) && try_register(api, hwnd, id, wanted))
    return HotKeyRegistration(api, hwnd, id, wanted.modifiers, wanted.key);
  // Only a default falls back, and never onto a combination that another
  // action is bound to.
  if (wanted != DEFAULT_BINDINGS.as_array()[action]) return {};
  const Shortcut fallback{FALLBACK_KEYS[action], CTRL_SHIFT};
  for (const Shortcut& other : bindings)
    if (other == fallback) return {};
  if (!try_register(api, hwnd, id, fallback)) return {};
  return HotKeyRegistration(api, hwnd, id, fallback.modifiers, fallback.key);
}

void fatal_no_binding(const char* action) {
  fatal(std::string("no ") + action + " binding to activate");
}

void fatal_wrong_event_link() { fatal("event record of another action's link"); }

uint64_t filetime_to_unix_ms(uint64_t filetime) noexcept {
  // Without this test the unsigned subtraction would wrap to a huge time.
  if (filetime < UNIX_EPOCH_FILETIME) return 0;
  // 10000 ticks of 100 ns make one millisecond and the rest is cut off: 25000 ticks past the epoch
  // give 2.
  return (filetime - UNIX_EPOCH_FILETIME) / 10000;
}

ClutchEvent initial_clutch_event(const HotKeyRegistration& registration) {
  return {registration.modifiers, registration.key, false};
}

WhisperEvent initial_whisper_event(const HotKeyRegistration& registration) {
  return {0, registration.modifiers, registration.key, true};
}

EchoEvent initial_echo_event(const HotKeyRegistration& registration) {
  return {0, registration.modifiers, registration.key, 0};
}

std::string clutch_event_json(const ClutchEvent& event) {
  return std::string("{\"held\":") + json_bool(event.held) +
         ",\"shortcut\":" + json_label(event.modifiers, event.key) + "}";
}

std::string whisper_event_json(const WhisperEvent& event) {
  return std::string("{\"held\":") + json_bool(event.held) +
         ",\"sampled\":" + std::to_string(event.sampled) +
         ",\"shortcut\":" + json_label(event.modifiers, event.key) + "}";
}

std::string echo_event_json(const EchoEvent& event) {
  return "{\"number\":" + std::to_string(event.number) +
         ",\"sampled\":" + std::to_string(event.sampled) +
         ",\"shortcut\":" + json_label(event.modifiers, event.key) + "}";
}

}  // namespace vantro
