#pragma once

// A page's side of an event link in the Windows tests: the link's address
// read from the web-app URL's fragment and a WebSocket client that collects
// every text message on its own thread.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "launch/launch_url.hpp"

namespace vantro {
namespace testing_links {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The value of `key` in the URL's fragment ("key=value&...").
inline std::string fragment_value(const LaunchUrl& url, const std::string& key) {
  std::string fragment(url.fragment().value_or(""));
  size_t at = 0;
  while (at <= fragment.size()) {
    size_t end = fragment.find('&', at);
    if (end == std::string::npos) end = fragment.size();
    std::string pair = fragment.substr(at, end - at);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

// Reads every text message of one link socket on its own thread.
class LinkClient {
 public:
  LinkClient(const LaunchUrl& url, const std::string& name) {
    const std::string port = fragment_value(url, name + "Port");
    const std::string path = "/" + name + "/" + fragment_value(url, name + "Token");
    const std::string origin(url.origin());
    tcp::resolver resolver(io_);
    boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      request.set(beast::http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + port, path);
    reader_ = std::thread([this] {
      for (;;) {
        beast::flat_buffer buffer;
        beast::error_code error;
        ws_.read(buffer, error);
        std::lock_guard lock(mutex_);
        if (error) {
          ended_ = true;
          return;
        }
        messages_.push_back(beast::buffers_to_string(buffer.data()));
      }
    });
  }
  ~LinkClient() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
    reader_.join();
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  bool ended_ = false;
};

}  // namespace testing_links
using testing_links::fragment_value;
using testing_links::LinkClient;
}  // namespace vantro
