#include "base/page_counts.hpp"

#include <memory>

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
  auto poster = std::atomic_load(&main_window_poster);
  return poster && (*poster)(message);
}

}  // namespace vantro
