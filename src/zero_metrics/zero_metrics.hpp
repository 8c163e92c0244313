#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "zero_metrics/browser.hpp"
#include "zero_metrics/metrics_sampler.hpp"
#include "net/event_slot.hpp"
#include "net/loopback_server.hpp"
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

// A socket's sampling period; its first sample is taken at once.
inline constexpr std::chrono::seconds METRICS_INTERVAL{3};
// The limit of sending one snapshot.
inline constexpr std::chrono::milliseconds METRICS_SEND_TIMEOUT{350};

// The route state of the zero server; every request works on its own copy.
struct ZeroState {
  std::string web_origin;
  std::string local_origin;
  BrowserReader browser;
  std::shared_ptr<const MetricsSystem> system;
};

// Sends a snapshot at once and then every METRICS_INTERVAL, on the grid of
// the first one, until the slot closes, the page sends anything but a ping
// or pong, or a send fails or takes longer than METRICS_SEND_TIMEOUT. The
// socket's own sampler measures. Server thread.
asio::awaitable<void> zero_socket(std::shared_ptr<WsConnection> socket, BrowserReader browser,
                                  std::shared_ptr<const MetricsSystem> system);

// The answer of both WebSocket routes: 403 with an empty body unless the
// first Origin equals `expected_origin`, else the upgrade into zero_socket.
Reply zero_socket_upgrade(std::string_view expected_origin, const HttpRequest& request, ZeroState state);

// Starts the zero-metrics server on a thread of its own and appends
// "zeroPort={port}&zeroToken={token}" to the fragment ("&" only after a
// fragment that holds text). None when the listener cannot be set up; the
// URL is then unchanged. UI thread. Dropping the handle stops the server.
std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl& url);
// The same, measuring through `system`.
std::optional<ZeroMetricsHandle> start_zero_metrics_with(LaunchUrl& url, std::shared_ptr<const MetricsSystem> system);

}  // namespace vantro
