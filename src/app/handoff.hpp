#pragma once

// The receiving side of the single-instance hand-off, platform-free: which
// WM_COPYDATA payloads are taken, how their UTF-16 text is read, and the
// queue that carries each text to its later handling on the UI thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/ui_ids.hpp"

namespace vantro {

// A hand-off is taken only with exactly HANDOFF_TAG as the whole
// pointer-sized dwData, and an even size of at most HANDOFF_MAX_BYTES.
[[nodiscard]] bool handoff_accepts(std::uint64_t tag, std::uint64_t bytes) noexcept;

// bytes / 2 UTF-16 little-endian code units as UTF-8; an unpaired surrogate
// becomes U+FFFD.
std::string decode_handoff_text(const void* data, std::size_t bytes);

// Texts handed over by later starts, waiting for WM_APP_FORWARDED_ARGUMENT.
// The message itself carries nothing, so a message posted from outside can
// at most make an already queued text be handled earlier. UI thread only.
class ForwardedArguments {
 public:
  void push(std::string text) { texts_.push_back(std::move(text)); }
  void drop_newest() {
    if (!texts_.empty()) texts_.pop_back();
  }
  std::optional<std::string> take_oldest() {
    if (texts_.empty()) return std::nullopt;
    std::optional<std::string> text(std::move(texts_.front()));
    texts_.pop_front();
    return text;
  }
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  std::deque<std::string> texts_;
};

// The WM_COPYDATA answer: queues the text and calls post() to ask for its
// handling later. True (the answer 1) only when the text was queued and the
// post succeeded; when the post fails the text is taken back out.
template <class Post>
[[nodiscard]] bool receive_handoff(ForwardedArguments& queue, std::uint64_t tag, std::uint64_t bytes,
                                   const void* data, Post&& post) {
  if (!handoff_accepts(tag, bytes)) return false;
  if (bytes != 0 && data == nullptr) return false;
  queue.push(decode_handoff_text(data, static_cast<std::size_t>(bytes)));
  if (!post()) {
    queue.drop_newest();
    return false;
  }
  return true;
}

}  // namespace vantro
