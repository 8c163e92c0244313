#include "net/loopback_server.hpp"

#include <list>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "net/request_reader.hpp"
#include "base/detached_thread.hpp"
#include "base/fatal.hpp"

namespace vantro {

namespace {

// How long the end of a connection waits for a body it will not read.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(3);

class Server {
 public:
  Server(asio::io_context& loop, tcp::acceptor& acceptor, ServerSetup& setup)
      : loop_(loop), acceptor_(acceptor), setup_(setup) {}

  // Before the loop is destroyed.
  void drop_io() { drained_.reset(); }

  asio::awaitable<void> serve();

 private:
  struct Connection {
    tcp::socket* socket;
    const beast::flat_buffer* buffer;
    const std::optional<RequestParser>* parser;  // made anew for each request
    bool idle = true;
  };

  // Removes the connection from the open HTTP connections when it ends or
  // becomes a WebSocket.
  class Tracked {
   public:
    Tracked(Server& server, tcp::socket& socket, const beast::flat_buffer& buffer,
            const std::optional<RequestParser>& parser)
        : server_(server) {
      entry_ = server_.connections_.insert(server_.connections_.end(), Connection{&socket, &buffer, &parser});
    }
    ~Tracked() { release(); }
    void release() {
      if (!active_) return;
      active_ = false;
      server_.connections_.erase(entry_);
      if (server_.connections_.empty() && server_.drained_) server_.drained_->cancel();
    }
    void set_idle(bool idle) { entry_->idle = idle; }

   private:
    Server& server_;
    std::list<Connection>::iterator entry_;
    bool active_ = true;
  };

  void begin_shutdown() {
    if (shutting_down_) return;
    shutting_down_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& connection : connections_) {
      // Waiting for a request of which nothing has come yet.
      if (connection.idle && nothing_arrived(*connection.socket, *connection.buffer, *connection.parser))
        connection.socket->close(ignored);
    }
  }

  asio::awaitable<void> watch_shutdown() {
    co_await setup_.shutdown_signal();
    begin_shutdown();
  }

  asio::awaitable<void> connection(tcp::socket socket);
  // `parser` is the connection's, made anew for each request.
  asio::awaitable<bool> answer(tcp::socket& socket, beast::flat_buffer& buffer, Tracked& tracked,
                               RequestClock& clock, std::optional<RequestParser>& parser);
  asio::awaitable<void> drain(tcp::socket& socket);

  asio::io_context& loop_;
  tcp::acceptor& acceptor_;
  ServerSetup& setup_;
  std::list<Connection> connections_;
  std::optional<asio::steady_timer> drained_;
  bool shutting_down_ = false;
};

asio::awaitable<void> Server::serve() {
  if (setup_.shutdown_signal) asio::co_spawn(loop_, watch_shutdown(), asio::detached);
  while (!shutting_down_) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (shutting_down_) break;
    if (ec) {
      if (!acceptor_.is_open()) break;
      // Errors of accepting (a reset peer, no file handles) do not end the
      // loop; a short pause keeps a lasting one from spinning.
      asio::steady_timer pause(loop_, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Asio creates accepted sockets inheritable on Windows.
    set_socket_uninheritable(socket.native_handle());
    asio::co_spawn(loop_, connection(std::move(socket)), asio::detached);
  }
  // Made only now: on Windows a loop's first timer starts a thread of its own.
  if (!connections_.empty()) drained_.emplace(loop_, asio::steady_timer::time_point::max());
  while (!connections_.empty()) {
    boost::system::error_code ignored;
    drained_->expires_at(asio::steady_timer::time_point::max());
    co_await drained_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> Server::connection(tcp::socket socket) {
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  Tracked tracked(*this, socket, buffer, parser);
  RequestClock clock(loop_, socket, buffer, parser, setup_.request_limits);
  for (;;) {
    if (buffer.size() == 0) {
      // Between requests: a shutdown closes the connection now, unless the
      // next request has begun to arrive (see begin_shutdown).
      tracked.set_idle(true);
      // A shutdown that came while this connection was busy (or before it
      // started) found it not idle and left it open.
      if (shutting_down_) break;
    }
    if (!co_await answer(socket, buffer, tracked, clock, parser)) break;
  }
}

// After an answer sent before the request's body was read, the peer may
// still be sending that body. Closing at once would reset the connection,
// and a reset can destroy the answer before the peer has read it; so the
// sending side is shut, and what still comes is read and dropped until the
// peer closes or time runs out.
asio::awaitable<void> Server::drain(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // When the peer's end and the limit complete in the same turn of the loop,
  // the read ends this first and the limit's handler is queued already:
  // cancelling cannot stop it, and the socket goes with the connection once
  // this returns. So the handler reaches the socket only through a pointer
  // cleared on the way out (also when the loop drops this frame).
  struct Reach {
    std::shared_ptr<tcp::socket*> socket;
    ~Reach() { *socket = nullptr; }
  } reach{std::make_shared<tcp::socket*>(&socket)};
  asio::steady_timer limit(loop_, DRAIN_LIMIT);
  limit.async_wait([target = reach.socket](boost::system::error_code ec) {
    boost::system::error_code ignored;
    if (!ec && *target) (*target)->close(ignored);
  });
  std::vector<char> sink(16 * 1024);
  while (socket.is_open()) {
    co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  limit.cancel();
}
// Reads one request and answers it. True when the connection stays open for
// another request.
asio::awaitable<bool> Server::answer(tcp::socket& socket, beast::flat_buffer& buffer, Tracked& tracked,
                                     RequestClock& clock, std::optional<RequestParser>& parser) {
  RequestRead read = co_await read_request(socket, buffer, parser, clock, setup_.router);
  tracked.set_idle(false);
  boost::system::error_code ec;
  if (read.outcome == RequestRead::Outcome::header_refused) {
    HttpResponse response = empty_response(http::status::bad_request);
    response.keep_alive(false);
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await drain(socket);
    co_return false;
  }
  if (read.outcome == RequestRead::Outcome::gone) co_return false;
  const Route* route = read.route;
  const bool head = parser->get().method() == http::verb::head;

  const bool body_read = parser->is_done();
  HttpRequest request = parser->release();
  Reply answer_reply;
  if (read.early) {
    answer_reply = reply(std::move(*read.early));
  } else if (route->websocket && upgrade_rejection(request)) {
    answer_reply = reply(*upgrade_rejection(request));
  } else if (route->parameter_handler) {
    answer_reply = co_await route->parameter_handler(request, std::move(read.parameter));
  } else {
    answer_reply = co_await route->handler(request);
  }

  if (answer_reply.upgrade_limits) {
    // From here on the connection is a WebSocket: it no longer holds up a
    // shutdown, and the loop's end drops it.
    tracked.release();
    websocket::stream<NoCloseSocket> stream(std::move(socket));
    // The layer adds its own Server header unless one is set.
    stream.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "VantroChat"); }));
    co_await stream.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    auto connection = std::make_shared<WsConnection>(std::move(stream), *answer_reply.upgrade_limits);
    co_await answer_reply.upgrade_task(connection);
    connection->close();
    co_return false;
  }

  HttpResponse& response = answer_reply.response;
  // An unread body cannot be skipped: the connection ends after the answer.
  // So it does after a 400: what follows a request that could not be read
  // is never taken for another one.
  const bool refused = response.result() == http::status::bad_request;
  const bool keep_alive = body_read && !refused && request.keep_alive() && !shutting_down_;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (head) {
    // HEAD: the GET answer's headers, Content-Length included, no body.
    http::response<http::empty_body> bodiless(std::move(response.base()));
    co_await http::async_write(socket, bodiless, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return false;
  if (!keep_alive) {
    if (!body_read || refused) {
      co_await drain(socket);
    } else {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    co_return false;
  }
  co_return true;
}

void server_thread(ServerSetup setup) noexcept {
  if (setup.on_thread_start) setup.on_thread_start();
  std::optional<asio::io_context> loop;
  try {
    loop.emplace(1);
  } catch (...) {
    return;  // the setup's destruction closes the listener
  }
  auto acceptor = std::make_unique<tcp::acceptor>(*loop);
  boost::system::error_code ec;
  const auto native = setup.listener.release();
  acceptor->assign(tcp::v4(), native, ec);
  if (ec) {
    // The acceptor did not take the socket: close it, so the port refuses
    // connections instead of queueing them unanswered.
    close_native_socket(native);
    return;
  }
  Server server(*loop, *acceptor, setup);
  std::optional<asio::steady_timer> hard_limit;
  if (setup.hard_limit) {
    hard_limit.emplace(*loop, *setup.hard_limit);
    hard_limit->async_wait([&](boost::system::error_code ec) {
      if (!ec) loop->stop();
    });
  }
  asio::co_spawn(*loop, server.serve(), [&](std::exception_ptr) { loop->stop(); });
  for (;;) {
    try {
      loop->run();
      break;
    } catch (...) {
      // A handler threw: that task is gone, the others go on.
    }
  }
  // I/O objects go before the loop; the server's bookkeeping stays until
  // after it, because dropping the loop destroys the tasks still on it
  // (WebSockets, stalled requests), which closes their sockets and takes
  // them off the server's list.
  hard_limit.reset();
  server.drop_io();
  acceptor.reset();
  loop.reset();
}

}  // namespace

namespace {

struct ServerBody final : ThreadBody {
  explicit ServerBody(ServerSetup setup) : setup(std::move(setup)) {}
  void run() override { server_thread(std::move(setup)); }
  ServerSetup setup;
};

}  // namespace

OsResult<void> try_spawn_server(ServerSetup setup) {
  if (!setup.thread_name.empty()) {
    std::string name = setup.thread_name;
    return start_detached_thread(name.c_str(), std::make_unique<ServerBody>(std::move(setup)));
  }
  try {
    std::thread(server_thread, std::move(setup)).detach();
    return Ok{};
  } catch (const std::system_error& error) {
    return OsError::from_code(error.code().value());
  }
}

void spawn_server(ServerSetup setup) {
  if (!try_spawn_server(std::move(setup))) fatal("failed to spawn thread");
}

}  // namespace vantro
