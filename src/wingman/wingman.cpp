/*
 * Sets up the loopback server that carries the page's control socket and returns the handle that
 * stops it. start_wingman_server opens the listener, builds a path from a fresh token, registers
 * the routes, spawns the server and then adds port and token to the URL. An upgrade request must
 * pass the origin check and take the session permit before wingman_session runs. The handle and
 * the sessions share one stop watch and one injector, which is how stop() can end sessions and
 * release input they still hold.
 */
#include "wingman/wingman.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/uuid.hpp"
#include "local_link/frame_page.hpp"

namespace vantro {
namespace {

struct WingmanLinkState {
  std::string page_origin;
  std::string web_origin;
  std::shared_ptr<std::atomic<bool>> session_slot;
  WingmanStopReader shutdown;
  SharedInjector injector;
  std::shared_ptr<const WingmanServices> services;
};

Reply wingman_ws_handler(const WingmanLinkState& state, const HttpRequest& request) {
  if (!origin_matches(request, state.page_origin)) return reply(empty_response(http::status::forbidden));
  // The flag behind session_slot is shared by all requests, so while one session holds the permit
  // another request gets 409.
  std::optional<SessionPermit> permit = SessionPermit::try_take(state.session_slot);
  if (!permit) return reply(empty_response(http::status::conflict));
  // Copies of the callback share this one holder, so there is a single permit however often the
  // callback is copied.
  auto shared_permit = std::make_shared<std::optional<SessionPermit>>(std::move(permit));
  return accept_upgrade(WsLimits{WINGMAN_MESSAGE_LIMIT, WINGMAN_MESSAGE_LIMIT},
                        [state, shared_permit](std::shared_ptr<WsConnection> socket) {
                          SessionPermit taken = std::move(**shared_permit);
                          // Emptying the holder leaves the session as the permit's only owner,
                          // whatever happens to the callback afterwards.
                          shared_permit->reset();
                          return wingman_session(std::move(socket), state.web_origin, std::move(taken), state.shutdown,
                                                 state.injector, state.services);
                        });
}

}  // namespace

void WingmanServer::stop() {
  // Empty after a move or an earlier stop, so input is released once and a moved-from server does
  // nothing.
  if (!shutdown_) return;
  shutdown_.reset();  // closes the watch before input is released
  if (injector_) {
    std::lock_guard lock(injector_->mutex);
    release_all_input(*injector_);
  }
}

std::optional<WingmanServer> start_wingman_server(LaunchUrl& url) {
  return start_wingman_server(url, system_wingman_services());
}

std::optional<WingmanServer> start_wingman_server(LaunchUrl& url, std::shared_ptr<const WingmanServices> services) {
  auto listener = open_loopback_listener();
  if (!listener) return std::nullopt;
  const uint16_t port = listener->port();
  const std::string token = new_uuid_v4();
  const std::string base = "/wingman/" + token;
  const std::string web_origin(url.origin());
  const std::string page_origin = "http://127.0.0.1:" + std::to_string(port);
  auto [handle, shutdown] = make_event_slot<std::monostate>({});
  auto injector = std::make_shared<Injector>(*services->desktop);

  // Copies the stop reader for the sessions; the original is moved into the server's own shutdown
  // signal below.
  WingmanLinkState state{page_origin, web_origin, std::make_shared<std::atomic<bool>>(false), shutdown, injector,
                         services};
  Router router;
  router.merge(frame_routes(base, web_origin, page_origin));
  router.add(Route{
      .path = base + "/events",
      .handler = sync_handler([state](const HttpRequest& request) { return wingman_ws_handler(state, request); }),
      .websocket = true,
  });
  // Only the pointer is captured, so the desktop object must outlive the server's threads.
  DesktopApi* desktop = services->desktop;
  ServerSetup setup{
      .listener = std::move(listener).value(),
      .router = std::move(router),
      .shutdown_signal = shutdown_when_closed(std::move(shutdown)),
      // Sessions read and inject physical pixels; the result is of no use.
      .on_thread_start = [desktop] { (void)desktop->enter_per_monitor_dpi(); },
  };
  spawn_server(std::move(setup));
  append_fragment_keys(url, "wingmanPort=" + std::to_string(port) + "&wingmanToken=" + token);
  return WingmanServer(std::move(handle), std::move(injector));
}

std::shared_ptr<const WingmanServices> system_wingman_services() {
  // Built on the first call and shared by later ones; initialisation of a local static is
  // thread-safe.
  static const auto services = [] {
    auto s = std::make_shared<WingmanServices>();
    s->desktop = &system_desktop_api();
    s->consent = consent_task;
    s->start_uia_worker = [] { return start_uia_worker(); };
    s->start_overlay = start_overlay;
    return std::shared_ptr<const WingmanServices>(std::move(s));
  }();
  return services;
}

}  // namespace vantro
