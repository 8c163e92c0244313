#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace vantro {

// Time limits of the hand-off server, counted from its start on its thread.
struct HandoffLimits {
  // Stop accepting connections when no valid request took the launch.
  std::chrono::milliseconds accept = std::chrono::seconds(30);
  // Abandon whatever is left (a connection that never finished).
  std::chrono::milliseconds total = std::chrono::seconds(32);
};

// Starts the one-shot server behind "http://127.0.0.1:{port}/open" that
// answers the browser's first valid navigation with a 303 redirect to
// `target` (the web-app URL with its fragment keys), then shuts itself
// down; the keys so never appear on a command line. Returns the address.
// The server cannot be stopped from outside and ends on its own time
// limits. Called on the UI thread.
//
// Errors: the system's socket error, the thread that could not be created,
// or "failed to parse header value" for a target byte outside 0x20..0x7E
// other than TAB.
[[nodiscard]] OsResult<std::string> start_browser_handoff(std::string_view target, HandoffLimits limits = {});

}  // namespace vantro
