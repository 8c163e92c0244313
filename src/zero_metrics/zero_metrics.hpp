#pragma once

#include <optional>
#include <utility>

#include "zero_metrics/browser.hpp"
#include "net/event_slot.hpp"
#include "launch/launch_url.hpp"

namespace vantro {

// The value of the zero-metrics server's browser slot: the browser process
// to measure, none until the launcher records one.
using BrowserValue = std::optional<Browser>;
using BrowserReader = EventReader<BrowserValue>;

// The sending side of the zero-metrics server's browser slot, owned by the
// UI thread's state. Dropping it closes the slot, which stops the server.
class ZeroMetricsHandle {
 public:
  explicit ZeroMetricsHandle(LinkHandle<BrowserValue> link) : link_(std::move(link)) {}

  // Replaces the value and wakes every reader, whether or not one waits.
  void publish(const Browser& browser) { link_.publish(browser); }

 private:
  LinkHandle<BrowserValue> link_;
};

// A new, empty browser slot: the handle and the server's reader.
std::pair<ZeroMetricsHandle, BrowserReader> make_browser_slot();

// Starts the zero-metrics server and appends "zeroPort=…&zeroToken=…" to
// the fragment. The server itself is not built yet: no server starts, the
// URL stays unchanged and the result is none. UI thread.
std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl& url);

}  // namespace vantro
