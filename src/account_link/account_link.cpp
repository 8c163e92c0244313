/*
 * Starts a loopback HTTP server whose account paths carry a fresh token, and tells the page its
 * port and token through the launch URL's fragment. start_account_link fills one AccountState and
 * passes it with the token's paths to account_router, which binds each path to a handler; the
 * handlers copy what they need of that state. The order of the start matters: the listener must be
 * open before the local origin can be written, and the URL is changed only once the server runs.
 * The server lives as long as the returned handle.
 */
#include "account_link/account_link.hpp"

#include <system_error>

#include "account_link/account_command.hpp"
#include "account_link/account_keys.hpp"
#include "account_link/account_music.hpp"
#include "account_link/account_update.hpp"
#include "account_link/page_alive.hpp"
#include "local_link/frame_page.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/program_path.hpp"
#include "base/sha256.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro {

// The other paths are built from base, so base must stay the first member declared: members are
// initialised in declaration order. Token "T" gives "/account/T" and "/account/T/keys".
AccountPaths::AccountPaths(std::string_view token)
    : base("/account/" + std::string(token)),
      frame(base + "/frame"),
      keys(base + "/keys"),
      alive(base + "/alive"),
      update(base + "/update"),
      music(base + "/music/") {}

std::filesystem::path remembered_token_path(const std::filesystem::path& remembered_folder,
                                            std::string_view parent_origin) {
  // Hashing gives every origin a file name of the same length, 64 hex digits and ".dat", so the
  // colon and slashes of an origin never reach the file system.
  return join_path(remembered_folder, utf8_to_wide(to_hex(sha256(parent_origin)) + ".dat"));
}

std::string_view app_kind_for(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  if (folder.empty()) return "portable";
  // The error_code overload does not throw. A failed lookup yields a status that is not a regular
  // file, so a missing or unreadable entry ends as "portable".
  std::error_code ec;
  // status() follows links: a link counts as what it points to.
  if (std::filesystem::is_regular_file(std::filesystem::status(join_path(folder, L"unins000.exe"), ec)))
    return "setup";
  return "portable";
}

std::string_view app_kind() {
  auto program = program_path();
  if (!program) return "portable";
  return app_kind_for(*program);
}

// The values are joined without percent-encoding, so token and kind must hold no "&" or "=". Port
// 5000, token "T" and kind "setup" give
// "accountPort=5000&accountToken=T&appVersion=0.11.0&appKind=setup".
std::string account_fragment_keys(uint16_t port, std::string_view token, std::string_view kind) {
  std::string keys = "accountPort=" + std::to_string(port);
  keys.append("&accountToken=").append(token);
  keys.append("&appVersion=").append(APP_VERSION);
  keys.append("&appKind=").append(kind);
  return keys;
}

HttpResponse json_response(http::status status, const nlohmann::json& value) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  if (status == http::status::ok) response.set(http::field::cache_control, "no-store");
  response.body() = to_json_text(value);
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  response.prepare_payload();
  return response;
}

namespace {

Handler account_frame_handler(const AccountState& state) {
  // Captured by copy: the handler outlives this call, and the parameter is only a reference.
  return sync_handler([state](const HttpRequest&) {
    return reply(frame_page(state.parent_origin, state.local_origin, "/account-frame.js"));
  });
}

Handler account_frame_js_handler() {
  return sync_handler([](const HttpRequest&) { return reply(script_response("account-frame.js")); });
}

// The body is parsed before the Origin is compared, so a malformed body gets its parse refusal
// whatever its origin, and 403 answers only well-formed commands.
Handler account_command_handler(const AccountState& state) {
  return [state](const HttpRequest& request) -> asio::awaitable<Reply> {
    auto read = read_json_body<account_link::Command>(request, account_link::deserialize_account_command);
    if (auto* refused = std::get_if<HttpResponse>(&read)) co_return reply(std::move(*refused));
    if (!origin_matches(request, state.local_origin)) co_return reply(empty_response(http::status::forbidden));
    // The closure owns its copies of the origin, the path and the command, so the blocking work
    // refers to nothing in the request.
    auto work = [parent = state.parent_origin, path = state.remembered_path,
                 command = std::get<account_link::Command>(std::move(read))] {
      return account_link::run_account_command(parent, path, command);
    };
    auto result = co_await run_blocking(std::move(work));
    // Two layers can fail: the blocking run may give no result at all, or the command may return
    // an error. Both become a bare 500 without detail.
    if (!result || !result->ok()) co_return reply(empty_response(http::status::internal_server_error));
    co_return reply(json_response(http::status::ok, result->value()));
  };
}

Handler account_alive_handler(const AccountState& state) {
  return sync_handler([state](const HttpRequest& request) {
    // Checked before the upgrade, so a foreign page gets no socket and is not counted as an open
    // page.
    if (!origin_matches(request, state.local_origin)) return reply(empty_response(http::status::forbidden));
    return accept_upgrade(WsLimits{ALIVE_MESSAGE_LIMIT, ALIVE_MESSAGE_LIMIT}, account_alive_socket);
  });
}

}  // namespace

// For the music route the part of the path after the prefix reaches parameter_handler as the
// operation, so "/account/T/music/search" passes "search"; its plain handler stays empty.
Router account_router(const AccountPaths& paths, const AccountState& state) {
  // In the order the routes are tried. Routes 1 to 5 share the small body
  // limit; the others carry their own.
  Route table[] = {
      {.path = paths.frame, .handler = account_frame_handler(state), .body_limit = ACCOUNT_BODY_LIMIT},
      {.path = paths.base,
       .method = http::verb::post,
       .handler = account_command_handler(state),
       .body_limit = ACCOUNT_BODY_LIMIT,
       .check_header = require_json_content_type},
      {.path = "/account-frame.js", .handler = account_frame_js_handler(), .body_limit = ACCOUNT_BODY_LIMIT},
      {.path = paths.keys,
       .method = http::verb::post,
       .handler = account_keys_handler(state.local_origin),
       .body_limit = ACCOUNT_BODY_LIMIT,
       .check_header = require_json_content_type},
      {.path = paths.alive,
       .handler = account_alive_handler(state),
       .body_limit = ACCOUNT_BODY_LIMIT,
       .websocket = true},
      {.path = paths.update,
       .method = http::verb::post,
       .handler = account_update_handler(state.local_origin),
       .body_limit = UPDATE_BODY_LIMIT,
       .check_header = check_update_query},
      {.path = paths.music,
       .method = http::verb::post,
       .handler = {},
       .body_limit = MUSIC_BODY_LIMIT,
       .check_header = require_json_content_type,
       .parameter_handler = account_music_handler(state.local_origin)},
  };
  Router router;
  for (auto& route : table) router.add(std::move(route));
  return router;
}

OsResult<AccountLinkHandle> start_account_link(LaunchUrl& url) {
  AccountState state;
  state.parent_origin = std::string(url.origin());

  auto data = data_folder_path();
  if (!data) return std::move(data).error();
  const std::filesystem::path remembered = join_path(*data, L"remembered");
  // Folder trouble ends the start here, before a port is opened.
  if (auto created = create_folders(remembered); !created) return std::move(created).error();
  state.remembered_path = remembered_token_path(remembered, state.parent_origin);

  auto listener = open_loopback_listener();
  if (!listener) return std::move(listener).error();
  const uint16_t port = listener->port();
  state.local_origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string token = new_uuid_v4();
  const AccountPaths paths(token);

  // The two ends of the shutdown signal: the server waits on one, the caller keeps the other
  // inside the handle. An early return below drops the caller's end too.
  auto [stop, signal] = make_event_slot<bool>(false);
  ServerSetup setup{
      .listener = std::move(listener).value(),
      .router = account_router(paths, state),
      .shutdown_signal = shutdown_when_closed(std::move(signal)),
      .thread_name = "account-link",
  };
  if (auto started = try_spawn_server(std::move(setup)); !started) return std::move(started).error();

  append_fragment_keys_after_text(url, account_fragment_keys(port, token, app_kind()));
  return AccountLinkHandle(std::move(stop));
}

}  // namespace vantro
