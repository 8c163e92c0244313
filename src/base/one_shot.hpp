#pragma once

// A one-shot channel between threads: the sender delivers at most one value;
// the receiver learns of the value, or of the sender being dropped without
// one, through a callback that runs once on the thread that settles it (so
// an event loop can be woken by a post, never blocked on a wait).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantro {

namespace one_shot_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::optional<T> value;
  bool settled = false;          // a value came, or the sender was dropped
  bool receiver_alive = true;
  std::function<void()> on_settled;  // runs once, outside the lock
};
}  // namespace one_shot_detail

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot();

// Move-only. Dropping it without a send settles the channel empty.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      settle(std::nullopt);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { settle(std::nullopt); }

  // Delivers the value; false when the receiver is gone (the value is then
  // dropped). A second send does nothing and answers false.
  bool send(T value) { return settle(std::move(value)); }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  bool settle(std::optional<T> value) {
    if (!shared_) return false;
    auto shared = std::move(shared_);
    std::function<void()> wake;
    bool delivered = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->settled) return false;
      shared->settled = true;
      if (shared->receiver_alive && value) {
        shared->value = std::move(value);
        delivered = true;
      }
      wake = std::move(shared->on_settled);
    }
    if (wake) wake();
    return delivered;
  }

  std::shared_ptr<one_shot_detail::Shared<T>> shared_;
};

// Move-only.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->on_settled = nullptr;
  }

  // Runs `callback` once when the channel settles: at once, here, when it
  // has settled already; otherwise later on the settling thread.
  void on_settled(std::function<void()> callback) {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->settled) {
        shared_->on_settled = std::move(callback);
        return;
      }
    }
    callback();
  }

  bool settled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->settled;
  }

  // The value once sent; none before, and none when the sender was dropped.
  std::optional<T> take() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->value, std::nullopt);
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot<T>();
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<one_shot_detail::Shared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto shared = std::make_shared<one_shot_detail::Shared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace vantro
