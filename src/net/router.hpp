#pragma once

// Replies and routes of the server kit: the response helpers, the Origin
// and Content-Type checks, the JSON body reader, handlers and their
// replies, the router with exact paths and the WebSocket upgrade check.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/ws_connection.hpp"
#include "base/json_strict.hpp"

namespace vantro {

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// The body limit of a route that sets none.
inline constexpr size_t DEFAULT_BODY_LIMIT = 1024;

// A response with the status, an empty body and no headers of our own.
HttpResponse empty_response(http::status status);

// The first Origin header counts, and only when every byte is a tab or lies
// in 0x20..0x7E; it must equal `expected` byte for byte (no case folding,
// no trimming). A missing header never matches.
bool origin_matches(const HttpRequest& request, std::string_view expected) noexcept;

// The path of a request target: everything before the first "?".
std::string_view request_path(std::string_view target) noexcept;

// The query of a request target: everything after the first "?", none
// without one.
std::optional<std::string_view> request_query(std::string_view target) noexcept;

// A reading layer's refusal: the status and a short plain-text reason.
HttpResponse rejection(http::status status, std::string_view text);

// "application/json" or an application subtype ending in "+json", with or
// without parameters; the media type compared without letter case.
bool is_json_content_type(std::string_view value) noexcept;

// The header check of a route that reads a JSON body: 415 unless the first
// Content-Type is a JSON type.
std::optional<HttpResponse> require_json_content_type(const HttpRequest& header);

// A JSON body for a reader that picks top-level members by name: the reader
// gives the value, or leaves it empty and says why the JSON does not fit.
template <class T>
using JsonBodyReader = std::optional<T> (*)(const JsonDocument& document, std::string& why);

// A body that is not exactly one JSON text (trailing text, a byte-order
// mark, invalid UTF-8, a lone surrogate, nothing at all) gets 400; JSON that
// the reader refuses gets 422 with its reason as plain text.
template <class T>
std::variant<T, HttpResponse> read_json_body(const HttpRequest& request, JsonBodyReader<T> reader) {
  auto document = parse_json_members(request.body());
  if (!document) return rejection(http::status::bad_request, "the body is not one valid JSON text");
  std::string why;
  std::optional<T> value = reader(*document, why);
  if (!value) return rejection(http::status::unprocessable_entity, why);
  return std::move(*value);
}

// What a WebSocket route runs once the 101 has been written.
using WsTask = std::function<asio::awaitable<void>(std::shared_ptr<WsConnection>)>;

// A handler's answer: a response, or the acceptance of a WebSocket upgrade.
struct Reply {
  HttpResponse response;
  std::optional<WsLimits> upgrade_limits;
  WsTask upgrade_task;
};

Reply reply(HttpResponse response);
// Accepts the upgrade (no subprotocol) with the limits and runs `task`.
Reply accept_upgrade(WsLimits limits, WsTask task);

// Handlers run on the server's loop thread; the request stays valid while
// the handler runs.
//
// Moves the body out of the request being handled, for a handler that
// hands a large body on without a copy: the kit reads no body after it
// has called the handler.
std::string take_body(const HttpRequest& request);

using Handler = std::function<asio::awaitable<Reply>(const HttpRequest&)>;

// A handler that answers at once.
Handler sync_handler(std::function<Reply(const HttpRequest&)> answer);

// The handler of a route with a path parameter: the request and the
// parameter, percent-decoded.
using ParameterHandler = std::function<asio::awaitable<Reply>(const HttpRequest&, std::string parameter)>;

// Looks at a routed request before its body is read; an answer here is sent
// at once and the body is never read.
using HeaderCheck = std::function<std::optional<HttpResponse>(const HttpRequest& header)>;

// How a request is read, in this order: the path (404, 405), the path
// parameter (400), the route's header check, the declared length against
// the body limit (413), then the body (413 when a chunked body goes over
// the limit, 400 when it is malformed). GET routes read no body at all, so
// they never answer 413. A Transfer-Encoding other than exactly "chunked"
// is 400 before anything else. Time for a request: a connection waiting
// for one closes after 120 s; once it begins, its header must arrive
// within 30 s, and its body must bring at least 4 KiB in every 30 s, so a
// large upload is never cut while it flows (RequestLimits). After a 400 the
// connection ends; what follows is never read as another request.
struct Route {
  std::string path;
  http::verb method = http::verb::get;  // GET routes answer HEAD too, without a body
  Handler handler;
  size_t body_limit = DEFAULT_BODY_LIMIT;  // a longer body gets 413 before it is read
  // A WebSocket route: a request that is not a valid upgrade gets the
  // upgrade rejection (405, 400 or 426) and never reaches the handler.
  bool websocket = false;
  HeaderCheck check_header = {};
  // Set instead of `handler` for a route with one path parameter: `path`
  // then ends in "/" and the route takes exactly one more segment, not
  // empty; a segment that is not UTF-8 once percent-decoded gets 400.
  ParameterHandler parameter_handler = {};
};

// Exact paths: no route for the path is 404 with an empty body; a known
// path with another method is 405 with an empty body and an Allow header.
class Router {
 public:
  Router& add(Route route);
  Router& merge(Router other);
  const std::vector<Route>& routes() const noexcept { return routes_; }

  enum class Match { found, no_path, no_method };
  // HEAD looks for GET. For a route with a parameter, `parameter` (when
  // given) is set to the raw segment.
  const Route* find(std::string_view path, http::verb method, Match& match,
                    std::string_view* parameter = nullptr) const noexcept;
  std::string allowed_methods(std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// The answer to a request on a WebSocket route that is not a valid
// upgrade, or none when it is one.
std::optional<HttpResponse> upgrade_rejection(const HttpRequest& request);

}  // namespace vantro
