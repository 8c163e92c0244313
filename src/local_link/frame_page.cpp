/*
 * Builds the local frame page and the script it loads, and routes requests to them. The parent
 * origin goes into both the page's policy and its markup, so one value decides who may frame the
 * page and what the script can read as its parent.
 */
#include "local_link/frame_page.hpp"

#include "base/assets.hpp"
#include "base/fatal.hpp"

namespace vantro {

HttpResponse frame_page(std::string_view parent_origin, std::string_view local_origin,
                        std::string_view script_path) {
  constexpr size_t SCHEME = 7;  // "http://"
  if (local_origin.size() < SCHEME ||
      (local_origin.size() > SCHEME && (static_cast<unsigned char>(local_origin[SCHEME]) & 0xC0) == 0x80))
    fatal("frame page: local origin is not an http origin");
  std::string_view host = local_origin.substr(SCHEME);

  std::string policy;
  // Starts from nothing allowed, then opens scripts and connections to the page's own origin,
  // WebSocket to the same host, and framing by the parent.
  policy.append("default-src 'none'; script-src 'self'; connect-src 'self' ws://")
      .append(host)
      .append("; frame-ancestors ")
      .append(parent_origin)
      .append("; base-uri 'none'");

  std::string body;
  // The script path stands unquoted in the tag, so it must hold no white space or ">".
  body.append("<!doctype html><html lang=en data-parent=\"")
      .append(parent_origin)
      .append("\"><meta charset=utf-8><title>VantroChat local link</title><script src=")
      .append(script_path)
      .append(" defer></script></html>");

  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set("Content-Security-Policy", policy);
  response.set(http::field::cache_control, "no-store");
  response.set("Referrer-Policy", "no-referrer");
  response.body() = std::move(body);
  // Sets the length header from the body, so it must come after the body is filled.
  response.prepare_payload();
  return response;
}

HttpResponse script_response(std::string_view asset_name) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "application/javascript");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::string(asset(asset_name));
  response.prepare_payload();
  return response;
}

HttpResponse events_js_response() { return script_response("events.js"); }

// The handler takes over both origins because it runs after this call has returned. The frame sits
// below base, while the script has a fixed path that must match the one given to frame_page.
Router frame_routes(std::string base, std::string parent_origin, std::string local_origin) {
  Router router;
  router.add(Route{
      .path = base + "/frame",
      .handler = sync_handler([parent = std::move(parent_origin), local = std::move(local_origin)](
                                  const HttpRequest&) { return reply(frame_page(parent, local, "/events.js")); }),
  });
  router.add(Route{
      .path = "/events.js",
      .handler = sync_handler([](const HttpRequest&) { return reply(events_js_response()); }),
  });
  return router;
}

}  // namespace vantro
