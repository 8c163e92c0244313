#pragma once

// The small kit behind every loopback HTTP/WebSocket server of the program:
// a router with exact paths (net/router.hpp), WebSocket upgrades with their
// own limits (net/ws_connection.hpp), a pool for blocking work
// (net/blocking_pool.hpp), and a server thread with its own single-threaded
// io_context that shuts down gracefully.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/blocking_pool.hpp"
#include "net/event_slot.hpp"
#include "net/loopback_socket.hpp"
#include "net/request_reader.hpp"
#include "net/router.hpp"
#include "net/ws_connection.hpp"
#include "base/os_error.hpp"

namespace vantro {

// Everything a server thread needs; moved into the thread.
struct ServerSetup {
  LoopbackListener listener;
  Router router;
  // Completes when the server is to stop accepting and finish (none: the
  // server runs until the hard limit or the end of the process).
  std::function<asio::awaitable<void>()> shutdown_signal;
  // Serving is abandoned (the runtime dropped) after this long, if set.
  std::optional<std::chrono::milliseconds> hard_limit = std::nullopt;
  // The thread's name ("account-link"); empty: an unnamed thread.
  std::string thread_name = {};
  // Runs first on the new thread, before the runtime is built (for
  // per-thread settings such as the DPI awareness).
  std::function<void()> on_thread_start = {};
  // The time limits of reading requests.
  RequestLimits request_limits = {};
};

// A shutdown signal that completes once the slot of `reader` closes;
// publications do not resume it, so a busy slot costs the server nothing.
template <class E>
std::function<asio::awaitable<void>()> shutdown_when_closed(EventReader<E> reader) {
  return [reader = std::move(reader)]() mutable -> asio::awaitable<void> { co_await reader.closed(); };
}

// Starts a detached thread that builds a single-threaded io_context, takes
// the listener into it and serves until the shutdown signal: then it stops
// accepting (the listener is closed), lets each open HTTP connection finish
// its request, waits for them, and drops the runtime with every task still
// on it (upgraded WebSockets included). A failure to build the runtime or to
// take the listener ends the thread silently. Returns the error when the
// thread cannot be created.
[[nodiscard]] OsResult<void> try_spawn_server(ServerSetup setup);
// The same; a thread that cannot be created is fatal: "failed to spawn thread".
void spawn_server(ServerSetup setup);

}  // namespace vantro
