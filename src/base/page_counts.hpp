#pragma once

// Program-wide counts that the servers change and the UI thread reads, and
// the one way a server thread tells the UI thread about a change: a post to
// the main window once it is published. Platform-free, so the servers that
// change the counts build and test natively.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vantro {

// Open page-alive sockets of the account link. Changed by the account link's
// server thread, read by the UI thread.
extern std::atomic<size_t> OPEN_PAGES;
// Open voice sockets of the voice keys server.
extern std::atomic<size_t> VOICE_SOCKETS;

// When VOICE_SOCKETS last fell to 0 (monotonic); set on every fall to 0,
// never cleared. Held under its mutex only for a copy or a store.
class VoiceIdleSince {
 public:
  using Clock = std::chrono::steady_clock;
  void set(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    value_ = when;
  }
  std::optional<Clock::time_point> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> value_;
};
extern VoiceIdleSince VOICE_IDLE_SINCE;

// Posts a message (wParam 0, lParam 0) to the main window of MAIN_WINDOW.
// False, with nothing posted, while MAIN_WINDOW is not published yet or when
// the post fails. Any thread.
bool post_to_main_window(uint32_t message);

// Who carries those posts: the start-up sets the Win32 poster once it
// publishes MAIN_WINDOW; tests set a fake. Set before the servers start.
void set_main_window_poster(std::function<bool(uint32_t message)> poster);

}  // namespace vantro
