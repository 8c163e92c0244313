#include "browser_launch/browser_handoff.hpp"

#include <memory>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/loopback_server.hpp"
#include "net/loopback_socket.hpp"

namespace vantro {
namespace {

// The single-use launch, shared by every request and the shutdown watcher.
// Everything runs on the server's one loop thread, so no lock guards it.
struct PendingLaunch {
  std::optional<std::string> target;  // taken by the first valid request
  bool opened = false;                // the one-shot signal was sent
  asio::steady_timer* wake = nullptr; // the watcher's wait, while it runs
};

bool first_value_is(const HttpRequest& request, std::string_view name, std::string_view expected) {
  auto field = request.find(name);
  return field != request.end() && field->value() == expected;
}

HttpResponse handle_open(const std::string& host, PendingLaunch& launch, const HttpRequest& request) {
  if (!first_value_is(request, "host", host) || !first_value_is(request, "sec-fetch-site", "none") ||
      !first_value_is(request, "sec-fetch-mode", "navigate") ||
      !first_value_is(request, "sec-fetch-dest", "document"))
    return empty_response(http::status::forbidden);
  if (!launch.target) return empty_response(http::status::gone);
  std::string target = std::move(*launch.target);
  launch.target.reset();
  // Wakes the shutdown watcher; after its wait has ended nobody listens,
  // which changes nothing.
  launch.opened = true;
  if (launch.wake != nullptr) launch.wake->cancel();
  HttpResponse response = empty_response(http::status::see_other);
  response.set(http::field::location, target);
  response.set(http::field::cache_control, "no-store");
  response.set("referrer-policy", "no-referrer");
  return response;
}

// Completes when the launch is taken or the accept limit has passed.
asio::awaitable<void> launch_taken(std::shared_ptr<PendingLaunch> launch, std::chrono::milliseconds limit) {
  if (launch->opened) co_return;
  asio::steady_timer wait(co_await asio::this_coro::executor, limit);
  launch->wake = &wait;
  boost::system::error_code ignored;
  co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  launch->wake = nullptr;
}

}  // namespace

OsResult<std::string> start_browser_handoff(std::string_view target, HandoffLimits limits) {
  auto listener = open_loopback_listener();
  if (!listener) return std::move(listener).error();
  std::string host = "127.0.0.1:" + std::to_string(listener->port());
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && byte != '\t')
      return OsError::make(ErrorKind::invalid_data, "failed to parse header value");
  }
  std::string address = "http://" + host + "/open";

  auto launch = std::make_shared<PendingLaunch>();
  launch->target.emplace(target);
  Router router;
  router.add(Route{"/open", http::verb::get,
                   sync_handler([host, launch](const HttpRequest& request) {
                     return reply(handle_open(host, *launch, request));
                   })});
  ServerSetup setup{std::move(*listener), std::move(router),
                    [launch, limits] { return launch_taken(launch, limits.accept); }, limits.total,
                    "browser-handoff"};
  // A thread that cannot be created is returned as the error; the setup,
  // and with it the listening socket, is destroyed.
  if (auto started = try_spawn_server(std::move(setup)); !started) return std::move(started).error();
  return address;
}

}  // namespace vantro
