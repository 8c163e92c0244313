#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

#include "base/os_error.hpp"

namespace vantro {

using NativeSocket = boost::asio::ip::tcp::acceptor::native_handle_type;

// A listening TCP socket on 127.0.0.1 that no event loop owns yet. The
// thread that creates it hands it to a server thread, which assigns it to its
// own io_context. Move-only; closes the socket unless released.
class LoopbackListener {
 public:
  LoopbackListener(NativeSocket socket, uint16_t port) noexcept : socket_(socket), port_(port), owned_(true) {}
  LoopbackListener(LoopbackListener&& other) noexcept
      : socket_(other.socket_), port_(other.port_), owned_(other.owned_) {
    other.owned_ = false;
  }
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();

  uint16_t port() const noexcept { return port_; }
  // Hands the socket over; the owner no longer closes it.
  NativeSocket release() noexcept {
    owned_ = false;
    return socket_;
  }

 private:
  NativeSocket socket_;
  uint16_t port_;
  bool owned_;
};

// Binds 127.0.0.1 with port 0 (the system picks the port), listens with a
// backlog of 128, reads the port and switches the socket to non-blocking
// mode. The socket is not inherited by child processes. On Windows, starts
// Windows Sockets 2.2 first (once per process). On failure nothing stays open.
[[nodiscard]] OsResult<LoopbackListener> open_loopback_listener() noexcept;

void close_native_socket(NativeSocket socket) noexcept;

}  // namespace vantro
