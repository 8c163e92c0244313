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

inline constexpr auto REQUEST_READ_LIMIT = std::chrono::seconds(30);
inline constexpr size_t HEADER_LIMIT = 16 * 1024;

using RequestParser = http::request_parser<http::string_body>;

// Whether nothing of a new request has come on a connection: the parser of
// the request being read has taken nothing (it takes a header line by
// line), and there is nothing in the buffer or waiting in the socket.
bool nothing_arrived(tcp::socket& socket, const beast::flat_buffer& buffer,
                     const std::optional<RequestParser>& parser);

// Times the reading of a connection's requests: once a request has begun to
// arrive, its header must be complete within the limit, and its body may
// pause for at most the limit at a time. A kept-alive connection may wait for
// its next request as long as it likes. When time runs out the socket is
// closed, which ends the read. One timer per connection: it is set again only
// when it fires before the limit of the request being read, so a request
// costs no timer call of its own.
class RequestClock {
 public:
  using Clock = std::chrono::steady_clock;
  RequestClock(asio::io_context& loop, tcp::socket& socket, const beast::flat_buffer& buffer,
               const std::optional<RequestParser>& parser)
      : timer_(loop), socket_(socket), buffer_(buffer), parser_(parser) {}
  RequestClock(const RequestClock&) = delete;
  RequestClock& operator=(const RequestClock&) = delete;
  // The timer's destruction cancels its wait; a handler queued already
  // finds the clock gone.
  ~RequestClock() { *alive_ = false; }

  // The connection reads the next request, which may not have begun yet.
  void start() {
    reading_ = true;
    begun_ = false;
    noticed_ = false;
    deadline_ = Clock::now() + REQUEST_READ_LIMIT;
    if (!armed_) arm();
  }
  // The header is in, or a piece of the body: the limit counts anew.
  void progress() {
    begun_ = true;
    deadline_ = Clock::now() + REQUEST_READ_LIMIT;
  }
  void stop() { reading_ = false; }

 private:
  void arm();

  asio::steady_timer timer_;
  tcp::socket& socket_;
  const beast::flat_buffer& buffer_;
  const std::optional<RequestParser>& parser_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Clock::time_point deadline_{};
  bool reading_ = false;
  bool begun_ = false;
  bool noticed_ = false;
  bool armed_ = false;
};

// What reading a request came to.
struct RequestRead {
  enum class Outcome {
    routed,          // ready for its answer (`early`, or the route's handler)
    header_refused,  // the parser refused the header: the answer is 400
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
