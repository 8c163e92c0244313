#pragma once

#include <memory>
#include <optional>

#include "launch/launch_url.hpp"
#include "net/event_slot.hpp"
#include "wingman/injector.hpp"
#include "wingman/wingman_session.hpp"

namespace vantro {

// Both limits of the control socket, in bytes of payload.
inline constexpr size_t WINGMAN_MESSAGE_LIMIT = 160;

// The Wingman server's handle, owned by the UI thread's state. Dropping it
// closes the stop watch (the server and every session end), then releases
// whatever input is still held; the caller does not wait.
class WingmanServer {
 public:
  WingmanServer(LinkHandle<std::monostate> shutdown, SharedInjector injector)
      : shutdown_(std::move(shutdown)), injector_(std::move(injector)) {}
  WingmanServer(WingmanServer&& other) noexcept
      : shutdown_(std::exchange(other.shutdown_, std::nullopt)), injector_(std::move(other.injector_)) {}
  WingmanServer& operator=(WingmanServer&& other) noexcept {
    if (this != &other) {
      stop();
      shutdown_ = std::exchange(other.shutdown_, std::nullopt);
      injector_ = std::move(other.injector_);
    }
    return *this;
  }
  WingmanServer(const WingmanServer&) = delete;
  WingmanServer& operator=(const WingmanServer&) = delete;
  ~WingmanServer() { stop(); }

 private:
  void stop();
  std::optional<LinkHandle<std::monostate>> shutdown_;
  SharedInjector injector_;
};

// Starts the Wingman server and appends "wingmanPort=…&wingmanToken=…" to
// the fragment ("&" first whenever the URL has a fragment, even an empty
// one). None when the listener cannot be set up; the URL is then unchanged.
// UI thread.
std::optional<WingmanServer> start_wingman_server(LaunchUrl& url);
// The same with other services (tests).
std::optional<WingmanServer> start_wingman_server(LaunchUrl& url, std::shared_ptr<const WingmanServices> services);

}  // namespace vantro
