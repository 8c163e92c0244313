#pragma once

// A small bounded channel between threads: one sending end and one
// receiving end, room for a fixed number of values. Sending never waits;
// receiving waits, optionally for a limited time. Dropping the sending end
// closes the channel (values already in it are still received); dropping
// the receiving end makes every later send fail as closed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantro {

namespace channel_detail {

template <class T>
struct State {
  explicit State(size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> values;
  size_t capacity;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace channel_detail

enum class TrySend { sent, full, closed };

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BoundedSender() { close(); }

  TrySend try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return TrySend::closed;
    if (state_->values.size() >= state_->capacity) return TrySend::full;
    state_->values.push_back(std::move(value));
    state_->changed.notify_all();
    return TrySend::sent;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) = delete;
  ~BoundedReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // The next value; none once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->sender_gone; });
    return take();
  }

  // The same, waiting at most `limit`; none also when time runs out.
  std::optional<T> receive_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return !state_->values.empty() || state_->sender_gone; });
    return take();
  }

 private:
  std::optional<T> take() {
    if (state_->values.empty()) return std::nullopt;
    T value = std::move(state_->values.front());
    state_->values.pop_front();
    return value;
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace vantro
