/*
 * Opens a loopback listener for a web-app address and tells the web app how to reach it.
 * open_link_listener makes the port, token and paths; append_link_keys carries port, token and
 * binding label in the URL fragment.
 */
#include "local_link.hpp"

#include "uuid.hpp"

namespace vantro {

std::optional<LinkListener> open_link_listener(const LaunchUrl& url, std::string_view name) {
  auto listener = open_loopback_listener();
  if (!listener) return std::nullopt;
  // Each listener gets a new token, which becomes part of its paths: "/{name}/{token}" and
  // "/{name}/{token}/events".
  std::string token = new_uuid_v4();
  std::string base;
  base.append("/").append(name).append("/").append(token);
  std::string events_path = base;
  events_path.append("/events");
  std::string local_origin = "http://127.0.0.1:";
  // The port must be read before the listener is moved into the result.
  local_origin.append(std::to_string(listener->port()));
  return LinkListener{std::move(listener).value(), std::move(token), std::move(base), std::move(events_path),
                      std::string(url.origin()), std::move(local_origin)};
}

// "&" becomes "%26" and "=" becomes "%3D", so a label cannot start another key in the fragment.
std::string form_urlencode_label(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The name "x", port 5000, token "t" and label "A b" give "xPort=5000&xToken=t&xBinding=A+b".
void append_link_keys(LaunchUrl& url, std::string_view name, uint16_t port, std::string_view token,
                      std::string_view binding_label) {
  std::string keys;
  keys.append(name).append("Port=").append(std::to_string(port));
  keys.append("&").append(name).append("Token=").append(token);
  keys.append("&").append(name).append("Binding=").append(form_urlencode_label(binding_label));
  append_fragment_keys(url, keys);
}

}  // namespace vantro
