#include "browser_handoff.hpp"

#include <list>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "browser_handoff_thread.hpp"

namespace vantro {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::empty_body>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The browser's navigation carries no body; this is only enough to answer a
// stray POST with 405 rather than dropping it.
constexpr uint64_t BODY_LIMIT = 8 * 1024;

// One accepted connection, as the shutdown sees it.
struct Connection {
  tcp::socket* socket;
  const boost::beast::flat_buffer* buffer;
  const http::request_parser<http::string_body>* parser = nullptr;
  bool serving = false;  // between a complete request and its written answer
};

// The server on its own thread. Single-threaded: the launch is taken and
// the connections are tracked without locks.
struct HandoffServer : std::enable_shared_from_this<HandoffServer> {
  HandoffServer(asio::io_context& context, tcp::acceptor acceptor, std::string host, std::string target,
                HandoffLimits limits)
      : context(context),
        acceptor(std::move(acceptor)),
        host(std::move(host)),
        launch(std::move(target)),
        limits(limits),
        accept_limit(context),
        total_limit(context) {}

  asio::io_context& context;
  tcp::acceptor acceptor;
  std::string host;
  std::optional<std::string> launch;  // the pending redirect target; taken once
  HandoffLimits limits;
  asio::steady_timer accept_limit;  // cancelled when the launch is taken
  asio::steady_timer total_limit;
  std::list<Connection> connections;
  bool shutting_down = false;

  void run();
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> watch_shutdown();
  void begin_shutdown();
  void finish_if_drained();
  Response answer(const Request& request);
  Response handle_open(const Request& request);
};

bool first_value_is(const Request& request, std::string_view name, std::string_view expected) {
  auto field = request.find(name);
  return field != request.end() && field->value() == expected;
}

Response make_response(const Request& request, http::status status) {
  Response response{status, request.version()};
  return response;
}

Response HandoffServer::handle_open(const Request& request) {
  if (!first_value_is(request, "host", host) || !first_value_is(request, "sec-fetch-site", "none") ||
      !first_value_is(request, "sec-fetch-mode", "navigate") ||
      !first_value_is(request, "sec-fetch-dest", "document")) {
    return make_response(request, http::status::forbidden);
  }
  if (!launch) return make_response(request, http::status::gone);
  std::string target = std::move(*launch);
  launch.reset();
  // Wakes the shutdown watcher; once the accept limit has passed there is
  // nobody left to wake, which changes nothing.
  accept_limit.cancel();
  Response response = make_response(request, http::status::see_other);
  response.set(http::field::location, target);
  response.set(http::field::cache_control, "no-store");
  response.set("referrer-policy", "no-referrer");
  return response;
}

Response HandoffServer::answer(const Request& request) {
  std::string_view path = request.target();
  path = path.substr(0, path.find('?'));
  Response response;
  if (path != "/open") {
    response = make_response(request, http::status::not_found);
  } else if (request.method() == http::verb::get || request.method() == http::verb::head) {
    response = handle_open(request);
  } else {
    response = make_response(request, http::status::method_not_allowed);
    response.set(http::field::allow, "GET,HEAD");
  }
  response.content_length(0);
  response.keep_alive(request.keep_alive() && !shutting_down);
  return response;
}

asio::awaitable<void> HandoffServer::serve(tcp::socket socket) {
  auto self = shared_from_this();
  boost::beast::flat_buffer buffer;
  auto connection = connections.insert(connections.end(), Connection{&socket, &buffer});
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(BODY_LIMIT);
    connection->parser = &parser;
    auto [read_error, read] = co_await http::async_read(socket, buffer, parser, use_tuple);
    if (read_error) break;
    connection->serving = true;
    Request request = parser.release();
    Response response = answer(request);
    const bool keep = response.keep_alive();
    http::response_serializer<http::empty_body> serializer(response);
    // A HEAD answer never carries a body; this one has none anyway.
    auto [write_error, written] = co_await http::async_write(socket, serializer, use_tuple);
    connection->serving = false;
    if (write_error || !keep || shutting_down) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  connections.erase(connection);
  finish_if_drained();
}

asio::awaitable<void> HandoffServer::accept_loop() {
  auto self = shared_from_this();
  while (!shutting_down) {
    auto [error, socket] = co_await acceptor.async_accept(use_tuple);
    if (shutting_down || !acceptor.is_open()) break;
    if (error) continue;
    set_socket_uninheritable(socket.native_handle());
    asio::co_spawn(context, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HandoffServer::watch_shutdown() {
  auto self = shared_from_this();
  accept_limit.expires_after(limits.accept);
  co_await accept_limit.async_wait(use_tuple);
  begin_shutdown();
}

void HandoffServer::begin_shutdown() {
  if (shutting_down) return;
  shutting_down = true;
  boost::system::error_code ignored;
  // Later connection attempts are refused from here on.
  acceptor.close(ignored);
  for (auto& connection : connections) {
    // An idle connection (no request started) closes at once; one that is
    // being read or answered finishes its request first.
    const bool started = connection.serving || connection.buffer->size() != 0 ||
                         (connection.parser != nullptr && connection.parser->got_some());
    if (!started) connection.socket->close(ignored);
  }
  finish_if_drained();
}

void HandoffServer::finish_if_drained() {
  if (shutting_down && connections.empty()) total_limit.cancel();
}

void HandoffServer::run() {
  total_limit.expires_after(limits.total);
  total_limit.async_wait([this](boost::system::error_code error) {
    // The outer limit: whatever is left is abandoned where it stands.
    if (!error) context.stop();
  });
  asio::co_spawn(context, watch_shutdown(), asio::detached);
  asio::co_spawn(context, accept_loop(), asio::detached);
  context.run();
}

// The thread's payload. The server goes before the runtime: tasks still on
// the runtime hold the server too, and destroying the runtime drops them
// and closes their sockets.
struct HandoffThread final : ThreadBody {
  std::unique_ptr<asio::io_context> context;
  std::shared_ptr<HandoffServer> server;

  ~HandoffThread() override { server.reset(); }
  void run() override { server->run(); }
};

OsError socket_error(const boost::system::error_code& error) { return OsError::from_code(error.value()); }

}  // namespace

OsResult<std::string> start_browser_handoff(std::string_view target, HandoffLimits limits) {
  auto context = std::make_unique<asio::io_context>(1);
  tcp::acceptor acceptor(*context);
  boost::system::error_code error;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  if (acceptor.open(loopback.protocol(), error); error) return socket_error(error);
  set_socket_uninheritable(acceptor.native_handle());
  if (acceptor.bind(loopback, error); error) return socket_error(error);
  if (acceptor.listen(128, error); error) return socket_error(error);
  const auto local = acceptor.local_endpoint(error);
  if (error) return socket_error(error);
  std::string host = "127.0.0.1:" + std::to_string(local.port());
  if (acceptor.non_blocking(true, error); error) return socket_error(error);

  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && byte != '\t')
      return OsError::make(ErrorKind::invalid_data, "failed to parse header value");
  }
  std::string address = "http://" + host + "/open";
  auto thread = std::make_unique<HandoffThread>();
  thread->server = std::make_shared<HandoffServer>(*context, std::move(acceptor), std::move(host),
                                                   std::string(target), limits);
  thread->context = std::move(context);
  // On failure the payload, and with it the listening socket, is destroyed.
  if (auto started = start_detached_thread("browser-handoff", std::move(thread)); !started)
    return std::move(started).error();
  return address;
}

}  // namespace vantro
