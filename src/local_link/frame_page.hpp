#pragma once

#include <string>
#include <string_view>

#include "net/loopback_server.hpp"

namespace vantro {

// The frame page of a loopback server: a one-line HTML page from the
// server's own origin that loads `script_path` and whose Content-Security-
// Policy lets only `parent_origin` frame it. `local_origin` is
// "http://127.0.0.1:{port}"; anything shorter than "http://" is fatal.
HttpResponse frame_page(std::string_view parent_origin, std::string_view local_origin,
                        std::string_view script_path);

// A built-in frame script (200, application/javascript, no-store).
HttpResponse script_response(std::string_view asset_name);

// The shared frame script "/events.js" (200, application/javascript, no-store).
HttpResponse events_js_response();

// The two routes every page-facing server merges into its router:
// GET "{base}/frame" (the frame page loading "/events.js") and GET
// "/events.js". Neither checks any header.
Router frame_routes(std::string base, std::string parent_origin, std::string local_origin);

}  // namespace vantro
