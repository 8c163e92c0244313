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
#include <utility>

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

// How long after the last voice socket closed the voice link still counts
// as in use: a page that reloads reconnects well within it.
inline constexpr std::chrono::seconds VOICE_IDLE_GRACE{8};

// Whether a voice socket is open, or the last one closed at most `limit`
// before `now` (exactly `limit` still counts). Any thread.
bool voice_busy(std::chrono::nanoseconds limit, VoiceIdleSince::Clock::time_point now);
inline bool voice_busy(std::chrono::nanoseconds limit) {
  return voice_busy(limit, VoiceIdleSince::Clock::now());
}

// One open voice socket, counted in VOICE_SOCKETS from count_voice_socket
// until its release, which runs exactly once: by release_voice_socket or, at
// the latest, when the guard is destroyed (also when the socket's task is
// dropped). Move-only; a moved-from guard releases nothing.
class VoiceSocketGuard {
 public:
  using Poster = std::function<bool(uint32_t message)>;
  VoiceSocketGuard(VoiceSocketGuard&& other) noexcept
      : poster_(std::move(other.poster_)), counted_(std::exchange(other.counted_, false)) {}
  VoiceSocketGuard& operator=(VoiceSocketGuard&&) = delete;
  VoiceSocketGuard(const VoiceSocketGuard&) = delete;
  VoiceSocketGuard& operator=(const VoiceSocketGuard&) = delete;
  ~VoiceSocketGuard();

 private:
  friend VoiceSocketGuard count_voice_socket(Poster poster);
  friend void release_voice_socket(VoiceSocketGuard& guard);
  explicit VoiceSocketGuard(Poster poster) : poster_(std::move(poster)), counted_(true) {}
  Poster poster_;
  bool counted_;
};

// A voice socket has started: VOICE_SOCKETS + 1, then WM_APP_PAGE_COUNT
// through `poster` (result ignored); the guard keeps the poster for its
// release. Voice keys server thread.
VoiceSocketGuard count_voice_socket(VoiceSocketGuard::Poster poster = post_to_main_window);

// The socket has ended: VOICE_SOCKETS - 1, VOICE_IDLE_SINCE set to now when
// that was the last one, then WM_APP_PAGE_COUNT every time (result
// ignored). A second call for the same guard does nothing.
void release_voice_socket(VoiceSocketGuard& guard);

}  // namespace vantro
