#include "zero_metrics/zero_metrics.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/uuid.hpp"
#include "local_link/frame_page.hpp"
#include "local_link/local_link.hpp"

namespace vantro {

std::pair<ZeroMetricsHandle, BrowserReader> make_browser_slot() {
  auto [link, reader] = make_event_slot<BrowserValue>(std::nullopt);
  return {ZeroMetricsHandle(std::move(link)), std::move(reader)};
}

namespace {

using Clock = std::chrono::steady_clock;

// The first grid point after `now`: ticks missed while a sample ran are
// skipped, never made up in a burst.
Clock::time_point next_tick(Clock::time_point due, Clock::time_point now) {
  // With a 3 s interval and a due time of 0 s: at 1 s the next is 3 s; at 7 s it is 3 + (4 / 3) *
  // 3 + 3 = 9 s, the division being a whole number. A `now` exactly on a grid point moves to the
  // one after.
  due += METRICS_INTERVAL;
  if (due <= now) due += (now - due) / METRICS_INTERVAL * METRICS_INTERVAL + METRICS_INTERVAL;
  return due;
}

asio::awaitable<void> send_snapshots(std::shared_ptr<WsConnection> socket, BrowserReader& browser,
                                     std::shared_ptr<const MetricsSystem> system) {
  // Each socket has a sampler of its own, which lives across the ticks so that a sample can build
  // on the one before.
  MetricsSampler sampler(std::move(system));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string text;
  for (Clock::time_point due = Clock::now();; due = next_tick(due, Clock::now())) {
    timer.expires_at(due);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Set when the wait is cancelled because another side of the race has ended.
    if (ec) break;
    const BrowserValue target = browser.read_and_mark_seen();
    const MetricsSnapshot snapshot = sample_metrics(sampler, target);
    if (!serialize_metrics_snapshot(snapshot, text)) break;
    if (!co_await socket->send_text(text, METRICS_SEND_TIMEOUT)) break;
  }
  socket->close();
}

// New browser values are only read at the next tick; this ends when the
// handle is dropped. The race below waits for every side to end once one
// has, so this wait must end when cancelled: the reader's closed() does not,
// and a socket whose page went would stay for as long as the server.
asio::awaitable<void> wait_slot_closed(BrowserReader& browser) {
  for (;;) {
    const SlotChange change = co_await browser.changed();
    if (change == SlotChange::closed) co_return;
  }
}

// Anything the page sends ends the socket; pings are answered below us.
asio::awaitable<void> watch_page(std::shared_ptr<WsConnection> socket) {
  (void)co_await socket->read_message();
  socket->close();
}

}  // namespace

asio::awaitable<void> zero_socket(std::shared_ptr<WsConnection> socket, BrowserReader browser,
                                  std::shared_ptr<const MetricsSystem> system) {
  using namespace asio::experimental::awaitable_operators;
  // Each side is named first: see run_blocking on GCC 12 and temporaries.
  auto page_side = watch_page(socket);
  auto slot_side = wait_slot_closed(browser);
  auto tick_side = send_snapshots(socket, browser, std::move(system));
  try {
    // The first side to return normally cancels the other two, and the wait goes on until they
    // have ended too. That keeps `browser` and `socket` alive for as long as a side refers to
    // them.
    co_await (std::move(page_side) || std::move(slot_side) || std::move(tick_side));
  } catch (const boost::system::system_error&) {
    // A cancelled side of the race.
  }
  // Needed although two sides close the socket themselves: wait_slot_closed returns without doing
  // so, and a cancelled or throwing side may not get there.
  socket->close();
}

Reply zero_socket_upgrade(std::string_view expected_origin, const HttpRequest& request, ZeroState state) {
  if (!origin_matches(request, expected_origin)) return reply(empty_response(http::status::forbidden));
  return accept_upgrade(WsLimits{LINK_MESSAGE_LIMIT, LINK_MESSAGE_LIMIT},
                        [browser = std::move(state.browser), system = std::move(state.system)](
                            std::shared_ptr<WsConnection> socket) { return zero_socket(socket, browser, system); });
}

std::optional<ZeroMetricsHandle> start_zero_metrics_with(LaunchUrl& url, std::shared_ptr<const MetricsSystem> system) {
  auto listener = open_loopback_listener();
  if (!listener) return std::nullopt;
  // Read now, as the listener is moved into the server further down.
  const uint16_t port = listener->port();
  const std::string token = new_uuid_v4();
  auto [handle, browser] = make_browser_slot();

  const std::string prefix = "/zero/" + token;
  // Takes a copy of the reader; the original is moved into the shutdown signal below, so this line
  // has to come first.
  ZeroState state{std::string(url.origin()), "http://127.0.0.1:" + std::to_string(port), browser, std::move(system)};
  Router router;
  router.add(Route{
      .path = prefix,
      .handler = sync_handler(
          [state](const HttpRequest& request) { return zero_socket_upgrade(state.web_origin, request, state); }),
      .websocket = true,
  });
  // Same socket as the route above, but for the frame page that this server hands out itself,
  // whose origin is the loopback address and not the web origin.
  router.add(Route{
      .path = prefix + "/events",
      .handler = sync_handler(
          [state](const HttpRequest& request) { return zero_socket_upgrade(state.local_origin, request, state); }),
      .websocket = true,
  });
  router.merge(frame_routes(prefix, state.web_origin, state.local_origin));

  spawn_server(ServerSetup{
      .listener = std::move(listener).value(),
      .router = std::move(router),
      .shutdown_signal = shutdown_when_closed(std::move(browser)),
  });
  append_fragment_keys_after_text(url, "zeroPort=" + std::to_string(port) + "&zeroToken=" + token);
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(handle);
}

std::optional<ZeroMetricsHandle> start_zero_metrics(LaunchUrl& url) {
  return start_zero_metrics_with(url, system_metrics());
}

}  // namespace vantro
