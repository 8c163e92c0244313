/*
 * Sets up the non-template half of a link: it binds the listener, draws a token and builds the
 * paths and origins the router compares against. The keys go into the launch URL separately, so a
 * failed bind leaves the URL untouched. The coin settles turns in which both sides of a socket are
 * ready.
 */
#include "local_link/local_link.hpp"

#include <chrono>

#include "url/form_urlencoded.hpp"
#include "base/uuid.hpp"

namespace vantro {

std::optional<LinkListener> open_link_listener(const LaunchUrl& url, std::string_view name) {
  auto listener = open_loopback_listener();
  if (!listener) return std::nullopt;
  std::string token = new_uuid_v4();
  std::string base;
  base.append("/").append(name).append("/").append(token);
  std::string events_path = base;
  events_path.append("/events");
  std::string local_origin = "http://127.0.0.1:";
  local_origin.append(std::to_string(listener->port()));
  // The port had to be read above, because the listener is moved away here.
  return LinkListener{std::move(listener).value(), std::move(token), std::move(base), std::move(events_path),
                      std::string(url.origin()), std::move(local_origin)};
}

void append_link_keys(LaunchUrl& url, std::string_view name, uint16_t port, std::string_view token,
                      std::string_view binding_label) {
  // For name "echo" and port 5000 the keys begin "echoPort=5000&echoToken=".
  std::string keys;
  keys.append(name).append("Port=").append(std::to_string(port));
  keys.append("&").append(name).append("Token=").append(token);
  keys.append("&").append(name).append("Binding=").append(form_urlencode(binding_label));
  append_fragment_keys(url, keys);
}

// The order of a turn needs fairness, not secrecy: the clock and the
// object's address seed it.
TurnCoin::TurnCoin()
    : engine_(static_cast<std::minstd_rand::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count() ^ reinterpret_cast<uintptr_t>(this))) {}

bool TurnCoin::page_first() { return std::bernoulli_distribution(0.5)(engine_); }

}  // namespace vantro
