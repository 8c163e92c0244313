#pragma once

#include <optional>

#include "launch/launch_url.hpp"

namespace vantro {

// The Wingman server's shutdown signal, owned by the UI thread's state.
// Dropping it stops the server and every control session; the caller does
// not wait.
class WingmanServer {
 public:
  WingmanServer() = default;
  WingmanServer(WingmanServer&&) noexcept = default;
  WingmanServer& operator=(WingmanServer&&) noexcept = default;
  WingmanServer(const WingmanServer&) = delete;
  WingmanServer& operator=(const WingmanServer&) = delete;
};

// Starts the Wingman server and appends "wingmanPort=…&wingmanToken=…" to
// the fragment. The server is not part of this build yet: nothing starts,
// the URL is unchanged and the result is none. UI thread.
std::optional<WingmanServer> start_wingman_server(LaunchUrl& url);

}  // namespace vantro
