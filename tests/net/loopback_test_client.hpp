#pragma once

// A blocking loopback client for server tests: raw HTTP requests and a
// WebSocket client that builds its own frames, so tests can send what a
// browser would not and see exactly what the server writes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/event_slot.hpp"
#include "net/loopback_server.hpp"

namespace vantro::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower case
  std::string body;
  // Gives the first header of that name. The comparison is exact and the stored names are lower
  // case, so the caller must pass lower case too.
  std::optional<std::string> header(const std::string& name) const {
    for (auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }
};

struct Frame {
  int opcode = -1;
  bool fin = false;
  std::string payload;
};

class TestClient {
 public:
  // `eof` also stands for a read that failed with no bytes, such as a reset, so tests cannot tell
  // the two apart.
  enum class Read { data, eof, timeout };

  // The receive buffer is set before the connect because TCP settles its window scaling in the
  // handshake. Every call writes to the same `ec`, so the result is that of the connect.
  bool connect(uint16_t port, std::optional<int> receive_buffer = std::nullopt) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer), ec);
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    return !ec;
  }

  // Blocks until everything is written or the write fails. The error is dropped; a test notices it
  // by the answer that does not come.
  void send(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }

  // Reads more bytes into the buffer, waiting at most `limit`.
  Read fill(std::chrono::milliseconds limit = 2000ms) {
    char chunk[65536];
    // Stays empty until the handler has run, which is how a timeout is told from a finished read.
    std::optional<boost::system::error_code> result;
    size_t got = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, size_t n) {
      result = ec;
      got = n;
    });
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this restart.
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      // The handler writes to locals of this call, so the read must be finished before returning.
      // Cancelling and running again delivers it, and a read that completed just before the cancel
      // still counts as data.
      socket_.cancel();
      io_.restart();
      io_.run();
      if (!result || *result == asio::error::operation_aborted) return Read::timeout;
    }
    if (*result && got == 0) return Read::eof;
    buffer_.append(chunk, got);
    return Read::data;
  }

  // Reads one HTTP response (Content-Length framed).
  std::optional<HttpAnswer> read_answer(bool head = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (fill() != Read::data) return std::nullopt;
    HttpAnswer answer;
    std::string head_text = buffer_.substr(0, end);
    // Removes the head and its blank line; body bytes that came along stay in the buffer.
    buffer_.erase(0, end + 4);
    size_t line_end = head_text.find("\r\n");
    std::string status_line = head_text.substr(0, line_end);
    // In "HTTP/1.1 200 OK" the three digits of the status start at index 9.
    answer.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
    while (pos < head_text.size()) {
      size_t next = head_text.find("\r\n", pos);
      if (next == std::string::npos) next = head_text.size();
      std::string line = head_text.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t value_start = line.find_first_not_of(' ', colon + 1);
      answer.headers.emplace_back(name, value_start == std::string::npos ? "" : line.substr(value_start));
      pos = next + 2;
    }
    size_t length = 0;
    // An answer to HEAD announces a length but sends no body, so `head` leaves the length at 0. An
    // answer without the header is also taken to have no body.
    if (auto cl = answer.header("content-length"); cl && !head) length = std::stoul(*cl);
    while (buffer_.size() < length)
      if (fill() != Read::data) return std::nullopt;
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  std::optional<HttpAnswer> request(const std::string& text, bool head = false) {
    send(text);
    return read_answer(head);
  }

  // Sends a WebSocket opening handshake and reads the answer.
  std::optional<HttpAnswer> upgrade(const std::string& path, const std::vector<std::string>& extra_headers) {
    // The key is the same for every handshake, and the accept value in the answer is not checked
    // here. Extra headers are given without their line ends.
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                       "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (auto& header : extra_headers) text += header + "\r\n";
    text += "\r\n";
    return request(text);
  }

  // A masked client frame.
  static std::string frame(int opcode, const std::string& payload, bool fin = true) {
    std::string out;
    // The top bit marks the last frame of a message: a whole text message starts with 0x81, a
    // first part with 0x01, and a closing continuation with 0x80.
    out += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      out += static_cast<char>(0x80 | payload.size());
    } else {
      // Lengths from 126 on take two more bytes, high byte first: 160 is sent as 0x00 0xA0. There
      // is no 8-byte form here, so a payload must stay within 65535 bytes.
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(payload.size() >> 8);
      out += static_cast<char>(payload.size() & 0xFF);
    }
    // The protocol requires client frames to be masked. Any four bytes will do, since they travel
    // in the frame, so a fixed mask keeps the output repeatable.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
  }

  // The next frame from the server; none at the end of the stream or when
  // nothing comes within `limit`.
  std::optional<Frame> read_frame(std::chrono::milliseconds limit = 2000ms) {
    // One deadline for the whole frame, however many reads it takes. The buffer is parsed before
    // the time is checked, so a frame already received is returned even with a limit of zero.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (buffer_.size() >= 2) {
        auto b0 = static_cast<unsigned char>(buffer_[0]);
        auto b1 = static_cast<unsigned char>(buffer_[1]);
        size_t header = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126 && buffer_.size() >= 4) {
          length = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
          header = 4;
        } else if (length == 127 && buffer_.size() >= 10) {
          length = 0;
          for (int i = 0; i < 8; ++i) length = (length << 8) | uint8_t(buffer_[2 + i]);
          header = 10;
        }
        // When the length byte is 126 or 127 but its extra bytes have not arrived, `header` is
        // still 2 and `length` is just the marker. The frame is then left alone until more data
        // comes.
        if ((b1 & 0x7F) < 126 || header > 2) {
          if (buffer_.size() >= header + length) {
            Frame f{b0 & 0x0F, (b0 & 0x80) != 0, buffer_.substr(header, length)};
            buffer_.erase(0, header + length);
            return f;
          }
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      Read r = fill(left);
      // An end and a timeout both return nothing, so the end is remembered here for
      // ends_without_close.
      if (r == Read::eof) eof_ = true;
      if (r != Read::data) return std::nullopt;
    }
  }

  // True when the server ends the connection within `limit`, without
  // sending a Close frame first (frames before the end are skipped).
  bool ends_without_close(std::chrono::milliseconds limit = 2000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Clamped to zero, so a deadline that has passed does not become a negative limit.
      auto frame = read_frame(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
      if (frame) {
        if (frame->opcode == 8) return false;
        continue;
      }
      return eof_;
    }
  }

  // True when the server ends the connection within `limit` without
  // sending any frame at all, nor a part of one.
  bool ends_without_any_frame(std::chrono::milliseconds limit = 2000ms) {
    return !read_frame(limit) && eof_ && buffer_.empty();
  }

  bool at_eof() const { return eof_; }
  tcp::socket& socket() { return socket_; }

 private:
  // Declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::string buffer_;
  // Set by read_frame alone; an end met in read_answer or a direct `fill` does not show here.
  bool eof_ = false;
};

// A server of the kit on its own thread, stopped by dropping `stop`.
struct TestServer {
  // Empty when the listener could not be opened; `port` is then 0.
  std::optional<LinkHandle<int>> stop;
  uint16_t port = 0;

  explicit TestServer(Router router, RequestLimits limits = {})
      : TestServer([&router](uint16_t) { return std::move(router); }, limits) {}
  // For a router that needs the server's own port (its local origin).
  explicit TestServer(const std::function<Router(uint16_t port)>& make_router, RequestLimits limits = {}) {
    auto listener = open_loopback_listener();
    if (!listener.ok()) return;
    port = listener->port();
    auto [handle, signal] = make_event_slot(0);
    stop.emplace(std::move(handle));
    spawn_server(ServerSetup{
        .listener = std::move(listener).value(),
        .router = make_router(port),
        .shutdown_signal = shutdown_when_closed(std::move(signal)),
        .hard_limit = std::nullopt,
        .request_limits = limits,
    });
  }
};

}  // namespace vantro::test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime, whose interface headers GCC does not ship.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantro::test {

// The bytes the heap has handed out and not taken back, as the sanitizer's
// allocator counts them; none in a build without a sanitizer.
inline std::optional<size_t> heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return std::nullopt;
#endif
}

}  // namespace vantro::test
