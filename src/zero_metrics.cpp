/*
 * Keeps the latest browser record behind a mutex, shared by a handle and its readers. Closing
 * leaves the value and version as they were, so a reader has to check the closed flag as well.
 */
#include "zero_metrics.hpp"

namespace vantro {

void BrowserSlot::publish(std::optional<Browser> browser) {
  std::lock_guard lock(mutex_);
  value_ = browser;
  ++version_;
}

void BrowserSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<Browser> BrowserSlot::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

uint64_t BrowserSlot::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool BrowserSlot::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

ZeroMetricsHandle::ZeroMetricsHandle() : slot_(std::make_shared<BrowserSlot>()) {}

ZeroMetricsHandle& ZeroMetricsHandle::operator=(ZeroMetricsHandle&& other) noexcept {
  if (this != &other) {
    // The replaced slot is closed first, as its readers would otherwise never see an end.
    if (slot_) slot_->close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ZeroMetricsHandle::~ZeroMetricsHandle() {
  if (slot_) slot_->close();
}

// Needs a handle that was not moved from.
void ZeroMetricsHandle::publish(const Browser& browser) { slot_->publish(browser); }

std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl&) { return std::nullopt; }

}  // namespace vantro
