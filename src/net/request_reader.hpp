#pragma once

// Reading one request of a connection, for the server loop: its parser,
// the clock that times it, and the order in which a request is read and
// routed before a handler sees it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "net/router.hpp"

namespace vantro {

// How long the reading of a request may take; tests shorten them.
struct RequestLimits {
  std::chrono::milliseconds header{std::chrono::seconds(30)};
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  std::chrono::milliseconds body_window{std::chrono::seconds(30)};
  size_t body_bytes = 4096;
};

// The most a request's header may take, request line to blank line, however
// the reads split it; over it the request gets 400. Each piece of a chunked
// body's framing (a chunk-size line with its extensions, the last chunk with
// the trailer section) is held to the same bound.
inline constexpr size_t HEADER_LIMIT = 16 * 1024;

using RequestParser = http::request_parser<http::string_body>;

// Whether nothing of a new request has come on a connection: the parser of
// the request being read has taken nothing (it takes a header line by
// line), and there is nothing in the buffer or waiting in the socket.
bool nothing_arrived(tcp::socket& socket, const beast::flat_buffer& buffer,
                     const std::optional<RequestParser>& parser);

// Times the reading of a connection's requests. A connection waiting for a
// request of which nothing has come closes after the idle limit; once a
// request has begun to arrive, its header must be whole within the header
// limit (counted from the check that first sees it); its body must bring at
// least `body_bytes` in each window that follows the header, so a trickle
// is cut while an upload that flows is never. When time runs out the socket
// is closed, which ends the read. One timer per connection, looked at no
// more often than once a header limit while the connection waits and once
// a window while a body comes: a request, or a piece of its body, costs no
// timer call of its own.
class RequestClock {
 public:
  using Clock = std::chrono::steady_clock;
  RequestClock(asio::io_context& loop, tcp::socket& socket, const beast::flat_buffer& buffer,
               const std::optional<RequestParser>& parser, const RequestLimits& limits)
      : timer_(loop), socket_(socket), buffer_(buffer), parser_(parser), limits_(limits) {}
  RequestClock(const RequestClock&) = delete;
  RequestClock& operator=(const RequestClock&) = delete;
  // The timer's destruction cancels its wait; a handler queued already
  // finds the clock gone.
  ~RequestClock() { *alive_ = false; }

  // The connection waits for its next request, which may not have begun.
  void start();
  // The header is whole: the body's first window begins.
  void header_read();
  // `n` more bytes of the body.
  void body_read(size_t n) noexcept { window_bytes_ += n; }
  void stop() noexcept { reading_ = false; }

 private:
  enum class Phase { waiting, header, body };
  void arm();
  void expired(Clock::time_point now);

  asio::steady_timer timer_;
  tcp::socket& socket_;
  const beast::flat_buffer& buffer_;
  const std::optional<RequestParser>& parser_;
  const RequestLimits limits_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Phase phase_ = Phase::waiting;
  Clock::time_point deadline_{};  // of the current period
  Clock::time_point idle_end_{};
  size_t window_bytes_ = 0;
  uint64_t generation_ = 0;
  bool reading_ = false;
  bool armed_ = false;
};

// What reading a request came to.
struct RequestRead {
  enum class Outcome {
    routed,          // ready for its answer (`early`, or the route's handler)
    header_refused,  // the header cannot be read or framed: the answer is 400
    gone,            // the peer went away or time ran out: no answer
  };
  Outcome outcome = Outcome::gone;
  const Route* route = nullptr;
  std::string parameter;  // percent-decoded, for a route with a parameter
  // An answer that comes instead of the handler (the body may be unread).
  std::optional<HttpResponse> early;
};

// Reads the next request of the connection into `parser` (made anew), in
// the order Route describes: the header, the route, its checks, the body.
asio::awaitable<RequestRead> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                          std::optional<RequestParser>& parser, RequestClock& clock,
                                          const Router& router);

}  // namespace vantro
