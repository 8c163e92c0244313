/*
 * Holds a text that one thread writes once and others then read without a lock.
 */
#include "zero_metrics/browser_profile.hpp"

namespace vantro {

SetOnceText BROWSER_PROFILE_DIR;

bool SetOnceText::set_if_unset(std::string text) {
  if (set_.load(std::memory_order_acquire)) return false;
  value_ = std::move(text);
  // Stored after the text, so a reader that sees true also sees the whole text.
  set_.store(true, std::memory_order_release);
  return true;
}

std::optional<std::string_view> SetOnceText::get() const noexcept {
  if (!set_.load(std::memory_order_acquire)) return std::nullopt;
  return std::string_view(value_);
}

std::optional<std::string> browser_profile_dir() {
  if (auto dir = BROWSER_PROFILE_DIR.get()) return std::string(*dir);
  return std::nullopt;
}

}  // namespace vantro
