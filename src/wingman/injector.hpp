#pragma once

// Synthesized mouse and keyboard input for a remote-control session: the
// key filter, the mapping onto the shared monitor and the record of every
// key and button held down, so that all of them can be released at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "wingman/desktop_api.hpp"
#include "wingman/wingman_consent.hpp"
#include "wingman/wingman_protocol.hpp"

namespace vantro {

inline constexpr int32_t WHEEL_DELTA_LIMIT = 240;
inline constexpr std::chrono::milliseconds KEY_WATCH_POLL{10};

// Shared by the server, each session and its key watch; every change of the
// held sets happens under `mutex`. The last holder's drop releases
// everything.
struct Injector {
  explicit Injector(DesktopApi& desktop) : desktop(desktop) {}
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  DesktopApi& desktop;
  std::mutex mutex;
  std::set<uint16_t> held_keys;
  std::set<uint8_t> held_buttons;
};

using SharedInjector = std::shared_ptr<Injector>;

// Whether a virtual key may ever be typed, and whether it is sent as an
// extended key.
bool is_allowed_key(uint16_t key) noexcept;
bool is_extended_key(uint16_t key) noexcept;

// Applies one command; the caller holds injector.mutex. Refusals are silent.
void apply_wingman_command(Injector& injector, const Command& command, const SharedMonitor& shared);

// Key-ups for every held key, then button-ups for every held button; both
// sets end empty. The caller holds injector.mutex (or the last reference).
void release_all_input(Injector& injector);

struct ForegroundInfo {
  DesktopWindow window = nullptr;
  bool has_monitor = false;
  DesktopRect monitor_rect;
};

ForegroundInfo foreground_monitor(DesktopApi& desktop);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
SharedFlag new_shared_flag(bool initial);

struct KeyWatch {
  SharedFlag session_active;
  SharedFlag take_back;
  SharedInjector injector;
  DesktopApi::Clock::time_point deadline;
};

// Until the session ends (returns untouched) or Ctrl+Alt+F12 / the deadline
// (sets take_back and releases everything under the lock).
void key_watch_thread(KeyWatch watch);

// Runs key_watch_thread on a detached thread; a thread that cannot start
// ends the program.
void start_key_watch(KeyWatch watch);

}  // namespace vantro
