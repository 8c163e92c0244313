/*
 * Publishes the channel's sending end through an atomically swapped pointer, so that threads can
 * queue requests while it is replaced.
 */
#include "shortcuts/key_command.hpp"

#include <memory>

namespace vantro {

namespace {
std::shared_ptr<const KeyRequestSender> key_request_queue;
}  // namespace

void set_key_request_queue(std::optional<KeyRequestSender> sender) {
  std::shared_ptr<const KeyRequestSender> next;
  if (sender) next = std::make_shared<const KeyRequestSender>(std::move(*sender));
  std::atomic_store(&key_request_queue, std::move(next));
}

bool queue_key_request(KeyRequest request) {
  // This copy keeps the sender alive until send returns.
  auto queue = std::atomic_load(&key_request_queue);
  return queue && queue->send(std::move(request));
}

}  // namespace vantro
