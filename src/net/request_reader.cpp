#include "net/request_reader.hpp"

#include <boost/beast/http/read.hpp>

#include "base/utf.hpp"

namespace vantro {

bool nothing_arrived(tcp::socket& socket, const beast::flat_buffer& buffer,
                     const std::optional<RequestParser>& parser) {
  if ((parser && parser->got_some()) || buffer.size() != 0) return false;
  boost::system::error_code ec;
  const size_t waiting = socket.available(ec);
  return ec || waiting == 0;
}

void RequestClock::arm() {
  armed_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
    if (!*alive) return;
    armed_ = false;
    if (ec || !reading_) return;  // between requests: the next one sets it again
    const auto now = Clock::now();
    if (now >= deadline_ && !begun_) {
      if (nothing_arrived(socket_, buffer_, parser_)) {
        deadline_ = now + REQUEST_READ_LIMIT;  // still idle
      } else if (!noticed_) {
        // The header began at some point of the last period: it gets a
        // whole one from here.
        noticed_ = true;
        deadline_ = now + REQUEST_READ_LIMIT;
      }
    }
    if (now < deadline_) {
      arm();
      return;
    }
    boost::system::error_code ignored;
    socket_.close(ignored);
  });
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
  co_await http::async_read_header(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
  clock.progress();
  if (ec) {
    clock.stop();
    // A header the parser refuses (a control byte in a value, a broken
    // line) is answered, never just dropped.
    read.outcome = refused_by_parser(ec) && socket.is_open() ? RequestRead::Outcome::header_refused
                                                            : RequestRead::Outcome::gone;
    co_return read;
  }
  const auto& header = parser->get();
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
          co_await http::async_read_some(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          clock.progress();
        }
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
