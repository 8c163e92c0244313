/*
 * Builds ready-made responses, vets request headers and picks the route for a path and method. The
 * checks on Content-Type and on upgrades share one convention: an empty optional lets the request
 * go on, a filled one is the refusal to send. Routes sit in one vector in the order they were
 * added, and both the lookup and the Allow list walk it with the same path test, so a 404 or 405
 * agrees with the methods listed.
 */
#include "net/router.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace vantro {

HttpResponse empty_response(http::status status) {
  HttpResponse response(status, 11);
  // Derives the framing headers from the body, so it must come after the body is set; here that is
  // a length of zero.
  response.prepare_payload();
  return response;
}

bool origin_matches(const HttpRequest& request, std::string_view expected) noexcept {
  auto it = request.find(http::field::origin);  // the first one
  if (it == request.end()) return false;
  std::string_view value = it->value();
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return value == expected;
}

std::string_view request_path(std::string_view target) noexcept {
  // Without a "?" find gives npos and substr keeps the whole target. The result is a view into
  // `target` and must not outlive it.
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> request_query(std::string_view target) noexcept {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  // "/a?" gives an empty query rather than none, and "/a?b?c" gives "b?c". A mark at the very end
  // is still a valid start for substr, so nothing throws here.
  return target.substr(mark + 1);
}

HttpResponse rejection(http::status status, std::string_view text) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  response.prepare_payload();
  return response;
}

bool is_json_content_type(std::string_view value) noexcept {
  // Parameters are cut first, then blanks are trimmed: "Application/JSON ; charset=utf-8" comes
  // down to "Application/JSON".
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  constexpr std::string_view APPLICATION = "application/";
  if (media.size() <= APPLICATION.size() || !beast::iequals(media.substr(0, APPLICATION.size()), APPLICATION))
    return false;
  std::string_view subtype = media.substr(APPLICATION.size());
  if (subtype.find_first_of(" \t/") != std::string_view::npos) return false;
  if (beast::iequals(subtype, "json")) return true;
  constexpr std::string_view SUFFIX = "+json";
  // The strict size comparison refuses a bare "+json" and keeps the subtraction from wrapping;
  // "problem+json" passes.
  return subtype.size() > SUFFIX.size() && beast::iequals(subtype.substr(subtype.size() - SUFFIX.size()), SUFFIX);
}

std::optional<HttpResponse> require_json_content_type(const HttpRequest& header) {
  auto it = header.find(http::field::content_type);
  if (it != header.end() && is_json_content_type(it->value())) return std::nullopt;
  return rejection(http::status::unsupported_media_type, "Content-Type must be application/json");
}
// Leaves the request's body moved-from, so a handler must read whatever else it needs from it
// first.
std::string take_body(const HttpRequest& request) {
  // Every request a handler sees is the kit's own non-const object.
  return std::move(const_cast<HttpRequest&>(request).body());
}

Reply reply(HttpResponse response) { return Reply{std::move(response), std::nullopt, {}}; }

Reply accept_upgrade(WsLimits limits, WsTask task) {
  return Reply{HttpResponse{}, limits, std::move(task)};
}

Handler sync_handler(std::function<Reply(const HttpRequest&)> answer) {
  // The coroutine reaches `answer` through the lambda object and the request by reference, so both
  // the Handler and the request must live until the awaitable has finished.
  return [answer = std::move(answer)](const HttpRequest& request) -> asio::awaitable<Reply> {
    co_return answer(request);
  };
}

Router& Router::add(Route route) {
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::merge(Router other) {
  // Appended routes keep their order behind the existing ones, which therefore win in find when
  // both take the same path and method.
  for (auto& route : other.routes_) routes_.push_back(std::move(route));
  return *this;
}

namespace {

// Whether the route takes the path; a parameter route hands out its segment.
bool route_takes(const Route& route, std::string_view path, std::string_view* parameter) noexcept {
  if (!route.parameter_handler) return route.path == path;
  // For the route path "/items/", "/items/7" hands out "7", while "/items/" fails the size test,
  // as the segment would be empty. "/items/7/x" fails the slash test below.
  if (path.size() <= route.path.size() || path.substr(0, route.path.size()) != route.path) return false;
  std::string_view segment = path.substr(route.path.size());
  if (segment.find('/') != std::string_view::npos) return false;
  if (parameter) *parameter = segment;
  return true;
}

}  // namespace

// The first route that takes both path and method wins. The returned pointer refers into
// `routes_`, so a later add or merge may invalidate it. `parameter` is a view into `path`, and it
// can be written by a route whose method then does not match, so it has meaning only with a found
// parameter route.
const Route* Router::find(std::string_view path, http::verb method, Match& match,
                          std::string_view* parameter) const noexcept {
  const http::verb wanted = method == http::verb::head ? http::verb::get : method;
  match = Match::no_path;
  for (const auto& route : routes_) {
    if (!route_takes(route, path, parameter)) continue;
    if (route.method == wanted) {
      match = Match::found;
      return &route;
    }
    // The search goes on, since a later route may have the same path with the wanted method.
    match = Match::no_method;
  }
  return nullptr;
}

std::string Router::allowed_methods(std::string_view path) const {
  std::string allowed;
  for (const auto& route : routes_) {
    if (!route_takes(route, path, nullptr)) continue;
    if (!allowed.empty()) allowed += ',';
    // HEAD is listed with GET because find serves it from the GET route: GET and POST routes on
    // one path give "GET,HEAD,POST".
    allowed += route.method == http::verb::get ? "GET,HEAD" : std::string(http::to_string(route.method));
  }
  return allowed;
}

namespace {

bool has_token(const HttpRequest& request, http::field field, std::string_view token) {
  // Beast keeps fields of one name next to each other, so this loop sees each repeated header
  // line; "keep-alive, Upgrade" matches "upgrade" as one item of the list.
  for (auto it = request.find(field); it != request.end() && it->name() == field; ++it) {
    for (auto item : http::token_list(it->value())) {
      if (beast::iequals(item, token)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<HttpResponse> upgrade_rejection(const HttpRequest& request) {
  // A HEAD request can reach a WebSocket route, because find treats it as GET, and is turned away
  // here.
  if (request.method() != http::verb::get)
    return rejection(http::status::method_not_allowed, "WebSocket upgrade needs GET");
  if (request.version() < 11) return rejection(http::status::bad_request, "WebSocket upgrade needs HTTP/1.1");
  if (!has_token(request, http::field::connection, "upgrade"))
    return rejection(http::status::bad_request, "Connection header must name upgrade");
  if (!has_token(request, http::field::upgrade, "websocket"))
    return rejection(http::status::bad_request, "Upgrade header must be websocket");
  auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end() || key->value().empty())
    return rejection(http::status::bad_request, "Sec-WebSocket-Key header is missing");
  auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") {
    auto response = rejection(http::status::upgrade_required, "Sec-WebSocket-Version must be 13");
    // The 426 also names the version that is accepted, so the client can try again with it.
    response.set(http::field::sec_websocket_version, "13");
    return response;
  }
  return std::nullopt;
}

}  // namespace vantro
