/*
 * Destroying a listener closes its socket unless released or moved from.
 */
#include "net/loopback_socket.hpp"

namespace vantro {

LoopbackListener::~LoopbackListener() {
  if (owned_) close_native_socket(socket_);
}

}  // namespace vantro
