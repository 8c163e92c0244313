#include "net/request_reader.hpp"

#include <algorithm>

#include <boost/beast/core/read_size.hpp>

#include "base/utf.hpp"

namespace vantro {

bool nothing_arrived(tcp::socket& socket, const beast::flat_buffer& buffer,
                     const std::optional<RequestParser>& parser) {
  if ((parser && parser->got_some()) || buffer.size() != 0) return false;
  boost::system::error_code ec;
  const size_t waiting = socket.available(ec);
  return ec || waiting == 0;
}

void RequestClock::start() {
  reading_ = true;
  phase_ = Phase::waiting;
  const auto now = Clock::now();
  idle_end_ = now + limits_.idle;
  deadline_ = std::min(now + limits_.header, idle_end_);
  // A wait set for a later period (only with a window longer than the
  // header limit) is set again.
  if (!armed_ || timer_.expiry() > deadline_) arm();
}

void RequestClock::header_read() {
  phase_ = Phase::body;
  window_bytes_ = 0;
  deadline_ = Clock::now() + limits_.body_window;
}

void RequestClock::arm() {
  armed_ = true;
  const uint64_t generation = ++generation_;
  timer_.expires_at(deadline_);
  timer_.async_wait([this, alive = alive_, generation](boost::system::error_code ec) {
    if (!*alive || generation != generation_) return;
    armed_ = false;
    if (ec || !reading_) return;  // between requests: the next one sets it again
    const auto now = Clock::now();
    if (now < deadline_) {
      arm();
      return;
    }
    expired(now);
  });
}

void RequestClock::expired(Clock::time_point now) {
  switch (phase_) {
    case Phase::waiting:
      if (!nothing_arrived(socket_, buffer_, parser_)) {
        // The header began at some point of the last period: it gets a
        // whole one from here.
        phase_ = Phase::header;
        deadline_ = now + limits_.header;
        arm();
        return;
      }
      if (now < idle_end_) {
        deadline_ = std::min(now + limits_.header, idle_end_);
        arm();
        return;
      }
      break;
    case Phase::header:
      break;
    case Phase::body:
      if (window_bytes_ >= limits_.body_bytes) {
        window_bytes_ = 0;
        deadline_ = now + limits_.body_window;
        arm();
        return;
      }
      break;
  }
  boost::system::error_code ignored;
  socket_.close(ignored);
}

namespace {

// The parser refused what the peer sent (as opposed to the peer going away
// or the read being cut off): the peer is still there to read an answer.
bool refused_by_parser(const boost::system::error_code& ec) {
  static const auto& http_errors = http::make_error_code(http::error::bad_method).category();
  return ec.category() == http_errors && ec != http::error::end_of_stream &&
         ec != http::error::partial_message && ec != http::error::need_more;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become their byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A body is framed by its length, or by chunks when the one
// Transfer-Encoding header names exactly "chunked" (on HTTP/1.1). Any other
// coding, a list of them or a second header leaves the parser and a peer
// in between to disagree on where the body ends, and what follows could be
// taken for another request: such a request is refused.
bool framed_by_its_header(const HttpRequest& header) {
  auto it = header.find(http::field::transfer_encoding);
  if (it == header.end()) return true;
  if (header.version() < 11 || header.count(http::field::transfer_encoding) != 1) return false;
  std::string_view value = it->value();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return beast::iequals(value, "chunked");
}

// Offers the parser at most `room` bytes of what the buffer holds: the bytes
// it took. When the parser was offered all of `room` and still wants more,
// what it waits for the end of is longer than `room`: `too_long`.
size_t put_within(beast::flat_buffer& buffer, RequestParser& parser, size_t room, http::error too_long,
                  boost::system::error_code& ec) {
  const size_t offered = std::min(buffer.size(), room);
  const size_t used = parser.put(asio::buffer(buffer.data(), offered), ec);
  buffer.consume(used);
  if (ec == http::error::need_more && offered == room) ec = too_long;
  return used;
}

// Reads the header into the parser. The parser counts its header limit only
// from the first byte that an earlier read left unparsed, so the count is
// kept here: it is offered no more than what is left of HEADER_LIMIT, and
// the whole header, request line to blank line, must end within it however
// the reads split it.
asio::awaitable<void> read_header(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                                  boost::system::error_code& ec) {
  size_t taken = 0;
  for (;;) {
    if (buffer.size() != 0) {
      taken += put_within(buffer, parser, HEADER_LIMIT - taken, http::error::header_limit, ec);
      if (ec != http::error::need_more) co_return;
      ec = {};
    }
    // As much as the buffer has room for, at least half a kilobyte.
    const size_t n = co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, 64 * 1024)),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // the end of the stream before a whole header is a peer gone
    buffer.commit(n);
  }
}

// Chunk framing, a chunk-size line with its extensions or the last chunk
// with the trailer section, must end within this many bytes; the parser
// would wait for its end without a bound.
constexpr size_t FRAMING_LIMIT = HEADER_LIMIT;

// Gives the parser what the buffer holds, as far as it goes: the bytes it
// took. A chunked body is offered at most FRAMING_LIMIT bytes at a time, so
// framing that does not end within them is refused, whatever the split;
// only framing leaves the parser wanting more, the chunk data it takes as
// it comes.
size_t put_body(beast::flat_buffer& buffer, RequestParser& parser, boost::system::error_code& ec) {
  if (!parser.chunked()) {
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    return used;
  }
  size_t taken = 0;
  do {
    taken += put_within(buffer, parser, FRAMING_LIMIT, http::error::bad_chunk, ec);
  } while (!ec && buffer.size() != 0 && !parser.is_done());
  return taken;
}

// The most one read of a body asks for. The buffer of a connection only grows
// as far as a header needs, and a read asks for no more than the buffer
// has room for: a large upload would come in reads of half a kilobyte.
constexpr size_t BODY_READ_SIZE = 1024 * 1024;

// Gives the parser what the buffer holds, reading from the socket first when
// that is not enough for it to go on: the bytes it took. A read asks for as
// much of the body as is still to come, up to BODY_READ_SIZE.
asio::awaitable<size_t> read_body_some(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                                       boost::system::error_code& ec) {
  size_t taken = 0;
  if (buffer.size() != 0) {
    taken = put_body(buffer, parser, ec);
    if (ec != http::error::need_more) co_return taken;
    ec = {};
  }
  size_t wanted = 64 * 1024;  // chunks: no length known
  if (auto left = parser.content_length_remaining()) wanted = std::clamp<uint64_t>(*left, 512, BODY_READ_SIZE);
  const size_t n = co_await socket.async_read_some(buffer.prepare(wanted), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) {
    ec = {};
    parser.put_eof(ec);  // a body cut short
    co_return taken;
  }
  if (ec) co_return taken;
  buffer.commit(n);
  const size_t more = put_body(buffer, parser, ec);
  if (ec == http::error::need_more) ec = {};
  co_return taken + more;
}

}  // namespace

asio::awaitable<RequestRead> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                          std::optional<RequestParser>& parser, RequestClock& clock,
                                          const Router& router) {
  parser.emplace();
  parser->header_limit(HEADER_LIMIT);
  // The parser would test a declared length against its own default limit
  // while it reads the header, and fail there; the route's limit is set
  // once the route is known.
  parser->body_limit(boost::none);
  clock.start();

  RequestRead read;
  boost::system::error_code ec;
  co_await read_header(socket, buffer, *parser, ec);
  clock.header_read();
  if (ec) {
    clock.stop();
    // A header the parser refuses (a control byte in a value, a broken
    // line) is answered, never just dropped.
    read.outcome = refused_by_parser(ec) && socket.is_open() ? RequestRead::Outcome::header_refused
                                                            : RequestRead::Outcome::gone;
    co_return read;
  }
  const auto& header = parser->get();
  if (!framed_by_its_header(header)) {
    clock.stop();
    read.outcome = RequestRead::Outcome::header_refused;
    co_return read;
  }
  const std::string_view path = request_path(header.target());
  Router::Match match;
  std::string_view raw_parameter;
  read.route = router.find(path, header.method(), match, &raw_parameter);
  const Route* route = read.route;

  if (!route) {
    read.early = empty_response(match == Router::Match::no_path ? http::status::not_found
                                                                 : http::status::method_not_allowed);
    if (match == Router::Match::no_method) read.early->set(http::field::allow, router.allowed_methods(path));
  } else {
    if (route->parameter_handler) {
      read.parameter = percent_decode(raw_parameter);
      if (!is_valid_utf8(read.parameter))
        read.early = rejection(http::status::bad_request, "the path parameter is not UTF-8");
    }
    if (!read.early && route->check_header) read.early = route->check_header(header);
    // GET routes never read a body, so they never refuse one as too long.
    if (!read.early && route->method != http::verb::get) {
      // A declared length is checked here; the parser checks chunked bodies
      // as they arrive.
      parser->body_limit(route->body_limit);
      if (auto length = parser->content_length(); length && *length > route->body_limit) {
        read.early = empty_response(http::status::payload_too_large);
      } else {
        while (!parser->is_done()) {
          const size_t n = co_await read_body_some(socket, buffer, *parser, ec);
          if (ec) break;
          clock.body_read(n);
        }
        // A large body leaves its room behind; a kept connection needs little.
        if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
        if (ec == http::error::body_limit) {
          read.early = empty_response(http::status::payload_too_large);
        } else if (ec && refused_by_parser(ec) && socket.is_open()) {
          read.early = rejection(http::status::bad_request, "the body is malformed");
        } else if (ec) {
          co_return read;  // gone
        }
      }
    }
  }
  clock.stop();
  read.outcome = RequestRead::Outcome::routed;
  co_return read;
}

}  // namespace vantro
