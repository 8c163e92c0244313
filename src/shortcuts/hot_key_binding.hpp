#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "shortcuts/hot_key.hpp"

namespace vantro {

// One action's state while the web app is open: its live hot key, the
// writing side of its event link and, for Clutch and Whisper, the window
// that owns its poll timer. Dropping it kills the timer, unregisters the hot
// key and then closes the link, which stops the link's server. `Link` is the
// link's writer (publish and modify of the action's record); the program's
// is `ShortcutBinding` (hot_key_event_link.hpp). UI thread only.
template <class Link>
class BasicShortcutBinding {
 public:
  // timer_id 0: the action has no timer (Echo).
  BasicShortcutBinding(HotKeyRegistration registration_, Link link_,
                       WindowHandle timer_hwnd_ = nullptr, uintptr_t timer_id = 0)
      : link(std::move(link_)),
        registration(std::move(registration_)),
        timer_hwnd(timer_hwnd_),
        timer_id_(timer_id),
        api_(registration.api != nullptr ? registration.api : &system_hot_key_api()) {}
  BasicShortcutBinding(BasicShortcutBinding&& other) noexcept
      : link(std::move(other.link)),
        registration(std::move(other.registration)),
        timer_hwnd(std::exchange(other.timer_hwnd, nullptr)),
        timer_id_(std::exchange(other.timer_id_, 0)),
        api_(other.api_) {}
  // Assigning drops what this binding held first, in the order of a drop:
  // timer, hot key, link.
  BasicShortcutBinding& operator=(BasicShortcutBinding&& other) noexcept {
    if (this != &other) {
      kill_own_timer();
      registration = std::move(other.registration);
      link = std::move(other.link);
      timer_hwnd = std::exchange(other.timer_hwnd, nullptr);
      timer_id_ = std::exchange(other.timer_id_, 0);
      api_ = other.api_;
    }
    return *this;
  }
  BasicShortcutBinding(const BasicShortcutBinding&) = delete;
  BasicShortcutBinding& operator=(const BasicShortcutBinding&) = delete;
  // The timer goes first, then the hot key (member order: registration is
  // destroyed before link), then the link.
  ~BasicShortcutBinding() { kill_own_timer(); }

  HotKeyApi& api() const noexcept { return *api_; }
  // Whether WM_HOTKEY's wParam belongs to this binding's live hot key.
  bool owns_hot_key(uintptr_t wparam) const noexcept {
    return registration.registered && wparam == static_cast<uintptr_t>(registration.id);
  }

  Link link;
  HotKeyRegistration registration;
  WindowHandle timer_hwnd;

 private:
  void kill_own_timer() noexcept {
    if (timer_id_ != 0 && timer_hwnd != nullptr) api_->kill_timer(timer_hwnd, timer_id_);
  }

  uintptr_t timer_id_;
  HotKeyApi* api_;
};

// Clutch's WM_HOTKEY: when the combination is still down and the 25 ms poll
// can be armed, publish held. A press already released by the time the
// message is handled gives nothing.
template <class Link>
void press_clutch(BasicShortcutBinding<Link>& binding) {
  if (!binding.registration.registered || !binding.registration.held()) return;
  if (!binding.api().set_timer(binding.timer_hwnd, TIMER_CLUTCH_POLL, TIMER_CLUTCH_POLL_MS)) return;
  binding.link.modify([](ClutchEvent& event) { event.held = true; });
}

// Timer 321: republish held while the keys stay down (a heartbeat for the
// page); the first tick with them up publishes the release and stops.
template <class Link>
void poll_clutch_hold(BasicShortcutBinding<Link>& binding) {
  if (binding.registration.held()) {
    binding.link.modify([](ClutchEvent& event) { event.held = true; });
    return;
  }
  binding.link.modify([](ClutchEvent& event) { event.held = false; });
  binding.api().kill_timer(binding.timer_hwnd, TIMER_CLUTCH_POLL);
}

// Timer 323 and Whisper's WM_HOTKEY: one fresh sample per call.
template <class Link>
void sample_whisper(BasicShortcutBinding<Link>& binding) {
  const HotKeyRegistration& registration = binding.registration;
  if (!registration.registered) return;
  binding.link.publish(WhisperEvent{now_unix_ms(binding.api()), registration.modifiers,
                                    registration.key, registration.held()});
}

// Whether an Echo WM_HOTKEY counts: its id, and lParam carrying exactly the
// registered modifiers (low word) and key (high word).
template <class Link>
bool echo_hot_key_matches(const BasicShortcutBinding<Link>& binding, uintptr_t wparam,
                          intptr_t lparam) noexcept {
  const auto bits = static_cast<uintptr_t>(lparam);
  return binding.owns_hot_key(wparam) && (bits & 0xFFFF) == binding.registration.modifiers &&
         ((bits >> 16) & 0xFFFF) == binding.registration.key;
}

// Echo's WM_HOTKEY: one more press, stamped now.
template <class Link>
void count_echo_press(BasicShortcutBinding<Link>& binding) {
  const uint64_t now = now_unix_ms(binding.api());
  binding.link.modify([now](EchoEvent& event) {
    event.number += 1;
    event.sampled = now;
  });
}

// What a change of shortcuts needs to know of Clutch: its live hot key, and
// whether Clutch is held (published or down now). All false or zero for an
// empty slot.
struct ClutchStatus {
  bool registered = false;
  int32_t id = 0;
  uint32_t modifiers = 0;
  uint16_t key = 0;
  bool active = false;
};

// `link_record<Event>(link)` reads the link's current record; the link type
// provides it next to its own definition.
template <class Link>
ClutchStatus clutch_status(const std::optional<BasicShortcutBinding<Link>>& slot) {
  if (!slot) return {};
  const HotKeyRegistration& registration = slot->registration;
  ClutchStatus status{registration.registered, registration.id, registration.modifiers,
                      registration.key, false};
  status.active = link_record<ClutchEvent>(slot->link).held || registration.held();
  return status;
}

// Whisper counts as active when its last sample was held, or when its keys
// are down now. The start record (held, never sampled) does not count.
template <class Link>
bool whisper_active(const BasicShortcutBinding<Link>& binding) {
  const WhisperEvent record = link_record<WhisperEvent>(binding.link);
  if (record.held && record.sampled != 0) return true;
  return binding.registration.held();
}

// Moves the live registration out, leaving the binding without one; a
// registration that is not registered for an empty slot.
template <class Link>
HotKeyRegistration take_registration(std::optional<BasicShortcutBinding<Link>>& slot) {
  if (!slot || !slot->registration.registered) return {};
  return std::move(slot->registration);
}

// Gives the binding a new registration (releasing the one it had) and
// re-arms its record for the new combination. Only for a slot that exists;
// an empty one is fatal.
[[noreturn]] void fatal_no_binding(const char* action);

template <class Link>
void activate_clutch(std::optional<BasicShortcutBinding<Link>>& slot, HotKeyRegistration registration) {
  if (!slot) fatal_no_binding("clutch");
  slot->registration = std::move(registration);  // releases the old one
  const HotKeyRegistration& live = slot->registration;
  slot->link.publish(ClutchEvent{live.modifiers, live.key, false});
  slot->api().kill_timer(slot->timer_hwnd, TIMER_CLUTCH_POLL);
}

// Whisper's timer keeps running; the new combination is sampled at once.
template <class Link>
void activate_whisper(std::optional<BasicShortcutBinding<Link>>& slot, HotKeyRegistration registration) {
  if (!slot) fatal_no_binding("whisper");
  slot->registration = std::move(registration);
  const HotKeyRegistration& live = slot->registration;
  slot->link.publish(
      WhisperEvent{now_unix_ms(slot->api()), live.modifiers, live.key, live.held()});
}

// Echo keeps its count; "sampled" goes back to 0 until the next press.
template <class Link>
void activate_echo(std::optional<BasicShortcutBinding<Link>>& slot, HotKeyRegistration registration) {
  if (!slot) fatal_no_binding("echo");
  slot->registration = std::move(registration);
  const uint32_t modifiers = slot->registration.modifiers;
  const uint16_t key = slot->registration.key;
  slot->link.modify([modifiers, key](EchoEvent& event) {
    event.modifiers = modifiers;
    event.key = key;
    event.sampled = 0;
  });
}

// Empties the slot; the binding's destructor does the rest.
template <class Link>
void drop_binding(std::optional<BasicShortcutBinding<Link>>& slot) noexcept {
  slot.reset();
}

}  // namespace vantro
