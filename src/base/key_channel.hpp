#pragma once

// An unbounded multi-producer, single-consumer queue between threads: a
// mutex around a deque, shared by its sending and receiving ends. Sending
// fails once the receiver is gone; the receiver never blocks.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantro {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel();

// The sending end; copies share the queue. Any thread.
template <class T>
class ChannelSender {
 public:
  // False when the receiving end has been dropped; the item is then dropped.
  [[nodiscard]] bool send(T item) const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    shared_->items.push_back(std::move(item));
    return true;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// The receiving end; move-only. Items still queued when it is dropped are
// dropped with it, and later sends fail.
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The oldest queued item, or none without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(shared_->items.front()));
    shared_->items.pop_front();
    return item;
  }

  // Every item queued at this moment, oldest first.
  std::deque<T> drain() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->items, {});
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>();
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  void close() noexcept {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->items);
    }
    shared_.reset();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace vantro
