/*
 * Keeps the program-wide socket counts and carries change notices to the main window. A voice
 * socket's start and end each change the count before posting, and the last one to end also stamps
 * the idle time that voice_busy measures from.
 */
#include "base/page_counts.hpp"

#include <memory>

#include "base/ui_ids.hpp"

namespace vantro {

std::atomic<size_t> OPEN_PAGES{0};
std::atomic<size_t> VOICE_SOCKETS{0};
VoiceIdleSince VOICE_IDLE_SINCE;

namespace {
// Replaced rarely (once in the program, per test in tests), read by any
// thread: a shared pointer swapped atomically.
std::shared_ptr<const std::function<bool(uint32_t)>> main_window_poster;
}  // namespace

void set_main_window_poster(std::function<bool(uint32_t message)> poster) {
  std::shared_ptr<const std::function<bool(uint32_t)>> next;
  if (poster) next = std::make_shared<const std::function<bool(uint32_t)>>(std::move(poster));
  std::atomic_store(&main_window_poster, std::move(next));
}

bool post_to_main_window(uint32_t message) {
  // This local copy keeps the poster alive through the call, even if another thread swaps it
  // meanwhile.
  auto poster = std::atomic_load(&main_window_poster);
  return poster && (*poster)(message);
}

bool voice_busy(std::chrono::nanoseconds limit, VoiceIdleSince::Clock::time_point now) {
  if (VOICE_SOCKETS.load() != 0) return true;
  const auto since = VOICE_IDLE_SINCE.get();
  if (!since) return false;
  // A stamp later than `now` counts as zero elapsed.
  const auto elapsed = now > *since ? now - *since : VoiceIdleSince::Clock::duration::zero();
  return elapsed <= limit;
}

VoiceSocketGuard count_voice_socket(VoiceSocketGuard::Poster poster) {
  VOICE_SOCKETS.fetch_add(1);
  if (poster) poster(WM_APP_PAGE_COUNT);
  return VoiceSocketGuard(std::move(poster));
}

void release_voice_socket(VoiceSocketGuard& guard) {
  if (!std::exchange(guard.counted_, false)) return;
  // fetch_sub returns the count before the subtraction, so 1 means it has just reached 0.
  if (VOICE_SOCKETS.fetch_sub(1) == 1) VOICE_IDLE_SINCE.set(VoiceIdleSince::Clock::now());
  if (guard.poster_) guard.poster_(WM_APP_PAGE_COUNT);
}

VoiceSocketGuard::~VoiceSocketGuard() { release_voice_socket(*this); }

}  // namespace vantro
