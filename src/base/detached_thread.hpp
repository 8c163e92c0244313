#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "base/os_error.hpp"

namespace vantro {

// The work of a detached thread. Destroyed on that thread when run()
// returns, or on the caller's thread when the thread cannot be created.
struct ThreadBody {
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

// Starts a detached thread with the given name (null: unnamed; default stack size); its
// handle is closed at once and it is never joined. A thread that cannot be
// created is returned as the system's error, and `body` is destroyed.
[[nodiscard]] OsResult<void> start_detached_thread(const char* name, std::unique_ptr<ThreadBody> body);

// Keeps a socket out of child processes (children are started while the
// socket is open).
void set_socket_uninheritable(boost::asio::ip::tcp::socket::native_handle_type socket) noexcept;

}  // namespace vantro
