#pragma once

// The yardstick of the link benchmark: the least a Boost.Beast server can do
// for the same work as one event link. One thread, one io_context; a GET of
// the frame path answers the frame page, a WebSocket upgrade on the base path
// joins the readers; a publication takes a lock, adds one to the version and
// posts one wake-up to the loop (only while readers exist), which sends the
// JSON text to every reader. A POST to /upload is read whole (up to the
// setup-file route's limit) and answered with its size, as Boost.Beast reads
// a body by itself. No time limits, no Origin check, no routing.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "account_link/account_link.hpp"
#include "local_link/frame_page.hpp"

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

template <class E>
class MinimalLink {
 public:
  using Builder = std::string (*)(const E&);

  MinimalLink(std::string base, Builder builder)
      : base_(std::move(base)), frame_path_(base_ + "/frame"), builder_(builder),
        acceptor_(loop_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    // The acceptor was bound to port 0, for which the system picks a free port, so the real number
    // has to be read back.
    port_ = acceptor_.local_endpoint().port();
    // The accept coroutine is queued before the thread starts; otherwise run() could find no work
    // and return at once.
    asio::co_spawn(loop_, accept(), asio::detached);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~MinimalLink() {
    // stop() has to come before join(): the pending accept keeps run() busy, so the join would not
    // return.
    loop_.stop();
    thread_.join();
  }

  uint16_t port() const { return port_; }
  const std::string& base() const { return base_; }
  std::thread::native_handle_type thread() { return thread_.native_handle(); }

  void publish(E value) {
    {
      std::lock_guard lock(mutex_);
      record_ = value;
      ++version_;
    }
    // The order of the two tests matters: with no reader the flag stays untouched. Were it set
    // without a post, no send_all() would clear it and later publications would never wake the
    // loop.
    if (readers_.load() > 0 && !posted_.exchange(true)) asio::post(loop_, [this] { send_all(); });
  }

 private:
  struct Reader {
    explicit Reader(tcp::socket socket) : stream(std::move(socket)) {}
    websocket::stream<tcp::socket> stream;
    std::string text;
    bool writing = false;
    bool again = false;
  };

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(loop_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(vantro::UPDATE_BODY_LIMIT);
      boost::system::error_code ec;
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      http::request<http::string_body> request = parser.release();
      if (websocket::is_upgrade(request)) {
        auto reader = std::make_shared<Reader>(std::move(socket));
        co_await reader->stream.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        readers_list_.push_back(reader);
        readers_.fetch_add(1);
        beast::flat_buffer ignored;
        co_await reader->stream.async_read(ignored, asio::redirect_error(asio::use_awaitable, ec));
        readers_list_.remove(reader);
        readers_.fetch_sub(1);
        co_return;
      }
      auto response = request.target() == frame_path_
                          ? vantro::frame_page("https://app.example.test", "http://127.0.0.1:" + std::to_string(port_),
                                               "/events.js")
                          : http::response<http::string_body>(http::status::not_found, 11);
      if (request.method() == http::verb::post && request.target().starts_with("/upload")) {
        response.result(http::status::ok);
        response.body() = std::to_string(request.body().size());
      }
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  void send_all() {
    // The flag is cleared before the record is copied. A publication after the copy then posts a
    // new wake-up; clearing it later could leave that record unsent.
    posted_.store(false);
    E record;
    {
      std::lock_guard lock(mutex_);
      record = record_;
    }
    const std::string text = builder_(record);
    for (auto& reader : readers_list_) {
      reader->text = text;
      if (reader->writing) {
        reader->again = true;
        continue;
      }
      write(reader);
    }
  }

  void write(const std::shared_ptr<Reader>& reader) {
    reader->writing = true;
    reader->stream.text(true);
    // The handler holds the shared pointer, so the stream lives until the write ends even if
    // serve() has removed the reader meanwhile.
    reader->stream.async_write(asio::buffer(reader->text), [this, reader](boost::system::error_code ec, size_t) {
      reader->writing = false;
      if (!ec && reader->again) {
        reader->again = false;
        write(reader);
      }
    });
  }

  std::string base_;
  std::string frame_path_;
  Builder builder_;
  // Declared before the acceptor, which is constructed from it.
  asio::io_context loop_{1};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  E record_{};
  uint64_t version_ = 0;
  std::atomic<bool> posted_{false};
  std::atomic<int> readers_{0};
  std::list<std::shared_ptr<Reader>> readers_list_;  // loop thread only
};

}  // namespace bench
