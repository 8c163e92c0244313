#include "local_link/local_link.hpp"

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
  return LinkListener{std::move(listener).value(), std::move(token), std::move(base), std::move(events_path),
                      std::string(url.origin()), std::move(local_origin)};
}

void append_link_keys(LaunchUrl& url, std::string_view name, uint16_t port, std::string_view token,
                      std::string_view binding_label) {
  std::string keys;
  keys.append(name).append("Port=").append(std::to_string(port));
  keys.append("&").append(name).append("Token=").append(token);
  keys.append("&").append(name).append("Binding=").append(form_urlencode(binding_label));
  append_fragment_keys(url, keys);
}

}  // namespace vantro
