#pragma once

// An upgraded WebSocket of the server kit: the TCP layer that never writes a
// Close frame, and the connection with its limits, timed sends and paced
// reads for callback tasks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/event_slot.hpp"

namespace vantro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Limits on what the peer of a WebSocket may send, in bytes of payload.
struct WsLimits {
  size_t message;
  size_t frame;
};

// The size and payload length of a WebSocket frame header.
struct FrameHeader {
  size_t size;
  uint64_t payload;
};

// The header at the start of the `got` bytes at `bytes`; none while not all
// of it is there.
inline std::optional<FrameHeader> frame_header(const unsigned char* bytes, size_t got) noexcept {
  if (got < 2) return std::nullopt;
  const unsigned length_code = bytes[1] & 0x7F;
  const size_t length_size = length_code == 126 ? 2 : length_code == 127 ? 8 : 0;
  const size_t size = 2 + length_size + ((bytes[1] & 0x80) ? 4 : 0);  // and the mask
  if (got < size) return std::nullopt;
  uint64_t payload = length_code;
  if (length_size > 0) {
    payload = 0;
    for (size_t i = 0; i < length_size; ++i) payload = (payload << 8) | bytes[2 + i];
  }
  return FrameHeader{size, payload};
}

// Follows the frames a peer sends through the bytes as they are read, to
// find a frame header that the WebSocket layer would refuse, or that
// declares more than the limits, before any of its payload comes: the
// data frames of one message count together, the control frames between
// them do not. The layer refuses what the protocol forbids a client (in
// the server role, without extensions): an unmasked frame, RSV bits, a
// reserved opcode, a control frame without FIN or over 125 bytes, a
// continuation with no message begun, a new message while one is still
// open, and a length not written in its shortest form.
class FrameScan {
 public:
  FrameScan(uint64_t data_limit, uint64_t control_limit) noexcept
      : data_limit_(data_limit), control_limit_(control_limit) {}
  // The next `size` bytes read; false once a header was refused.
  bool take(const unsigned char* bytes, size_t size) noexcept;
  bool over() const noexcept { return over_; }

 private:
  // Whether the layer, and the limits, take the header now in header_.
  bool header_taken(const FrameHeader& frame) noexcept;

  uint64_t data_limit_;
  uint64_t control_limit_;
  uint64_t payload_left_ = 0;
  uint64_t message_ = 0;       // payload of the data message so far
  bool message_open_ = false;  // its last frame has not come yet
  unsigned char header_[14] = {};
  size_t have_ = 0;
  bool over_ = false;
};

// The TCP socket under a WebSocket. Once frames flow it refuses to write a
// Close frame: the WebSocket layer would otherwise answer a peer's Close, an
// oversized message or a protocol error with one, and our sockets end
// without a closing handshake. The connection is closed instead.
class NoCloseSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  explicit NoCloseSocket(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  const tcp::socket& next_layer() const noexcept { return socket_; }
  // After the 101: from here on every write is a run of whole frames.
  void start_frames() noexcept { framing_ = true; }
  // While held, a pong the layer writes is taken as written and never
  // reaches the peer.
  void hold_pongs(bool hold) noexcept { hold_pongs_ = hold; }

  // From here on a frame header that the layer would refuse, or that
  // declares more than `data_limit` bytes for a data message, or
  // `control_limit` for a control frame, fails the read that brings it (the
  // layer then ends the connection), without waiting for the payload.
  void limit_frames(uint64_t data_limit, uint64_t control_limit) {
    scan_ = std::make_shared<FrameScan>(data_limit, control_limit);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto plain, const Buffers& buffers) {
          auto handler = Scanned<Buffers, decltype(plain)>{scan_, buffers, std::move(plain)};
          // A closed socket fails the read at once, so a read after the end
          // never waits for a turn that will not come.
          if (!paced_ || !socket_.is_open()) {
            socket_.async_read_some(buffers, std::move(handler));
            return;
          }
          parked_ = std::make_unique<ParkedReadOf<Buffers, decltype(handler)>>(buffers, std::move(handler));
          if (on_parked_) on_parked_();
        },
        token, buffers);
  }

  // Paced reads: from here on a read the WebSocket layer starts waits here,
  // without touching the socket, until release_read(); `parked` is called
  // each time one starts waiting.
  void pace_reads(std::function<void()> parked) {
    paced_ = true;
    on_parked_ = std::move(parked);
  }
  // Lets the waiting read, if any, go to the socket.
  void release_read() {
    if (auto read = std::move(parked_)) read->start(socket_);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (framing_ && frame_left_ == 0 && !start_frame(buffers)) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            asio::post(socket_.get_executor(), [handler = std::move(handler)]() mutable {
              std::move(handler)(asio::error::connection_aborted, 0);
            });
            return;
          }
          if (dropping_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(asio::buffer_size(buffers), frame_left_));
            frame_left_ -= n;
            if (frame_left_ == 0) dropping_ = false;
            asio::post(socket_.get_executor(), [handler = std::move(handler), n]() mutable {
              std::move(handler)(boost::system::error_code{}, n);
            });
            return;
          }
          socket_.async_write_some(buffers, [this, handler = std::move(handler)](boost::system::error_code ec,
                                                                                 size_t n) mutable {
            frame_left_ -= std::min<uint64_t>(n, frame_left_);
            std::move(handler)(ec, n);
          });
        },
        token, buffers);
  }

 private:
  // Reads the frame header at the start of `buffers`: false for a Close.
  template <class Buffers>
  bool start_frame(const Buffers& buffers) {
    unsigned char header[14] = {};
    size_t got = 0;
    // The WebSocket layer puts a frame's header in a buffer of its own at
    // the front, so the first buffer nearly always holds all of it; the
    // whole sequence is walked only when it does not.
    if (auto first = asio::buffer_sequence_begin(buffers); first != asio::buffer_sequence_end(buffers)) {
      const asio::const_buffer front = *first;
      got = asio::buffer_copy(asio::buffer(header), front);
    }
    std::optional<FrameHeader> frame = frame_header(header, got);
    if (!frame) {
      got = asio::buffer_copy(asio::buffer(header), buffers);
      frame = frame_header(header, got);
    }
    if (!frame) {
      frame_left_ = got;
      return true;
    }
    if ((header[0] & 0x0F) == 0x8) return false;
    frame_left_ = frame->size + frame->payload;
    dropping_ = hold_pongs_ && (header[0] & 0x0F) == 0xA;
    return true;
  }

  // A read's handler that shows the scan what the read brought. It holds
  // the scan, not the socket, so it may run after the socket is gone.
  template <class Buffers, class Handler>
  struct Scanned {
    std::shared_ptr<FrameScan> scan;
    Buffers buffers;
    Handler handler;
    void operator()(boost::system::error_code ec, size_t n) {
      if (!ec && scan && !scan->over()) {
        size_t left = n;
        for (auto it = asio::buffer_sequence_begin(buffers); left > 0 && it != asio::buffer_sequence_end(buffers);
             ++it) {
          const asio::mutable_buffer buffer = *it;
          const size_t size = std::min(left, buffer.size());
          scan->take(static_cast<const unsigned char*>(buffer.data()), size);
          left -= size;
        }
      }
      if (!ec && scan && scan->over()) ec = asio::error::message_size;
      std::move(handler)(ec, n);
    }
  };

  struct ParkedRead {
    virtual ~ParkedRead() = default;
    virtual void start(tcp::socket& socket) = 0;
  };
  template <class Buffers, class Handler>
  struct ParkedReadOf final : ParkedRead {
    ParkedReadOf(const Buffers& buffers, Handler handler) : buffers(buffers), handler(std::move(handler)) {}
    void start(tcp::socket& socket) override { socket.async_read_some(buffers, std::move(handler)); }
    Buffers buffers;
    Handler handler;
  };

  tcp::socket socket_;
  bool framing_ = false;
  uint64_t frame_left_ = 0;  // bytes of the frame being written
  bool hold_pongs_ = false;
  bool dropping_ = false;  // the frame being written is a held pong
  bool paced_ = false;
  std::shared_ptr<FrameScan> scan_;  // once limit_frames() ran
  std::unique_ptr<ParkedRead> parked_;
  std::function<void()> on_parked_;
};

// Closing a WebSocket never waits for the peer.
inline void teardown(beast::role_type, NoCloseSocket& socket, boost::system::error_code& ec) {
  socket.next_layer().close(ec);
}
template <class Handler>
void async_teardown(beast::role_type, NoCloseSocket& socket, Handler&& handler) {
  boost::system::error_code ec;
  socket.next_layer().close(ec);
  asio::post(socket.get_executor(), [handler = std::forward<Handler>(handler), ec]() mutable { std::move(handler)(ec); });
}

// A task of a paced connection made of callbacks instead of a coroutine:
// each call of WsConnection that takes one calls its resume() once, later,
// on the loop thread, never from inside the call. The loop's shutdown drops
// a call still under way, and its reference to the task with it.
class PacedTask : public std::enable_shared_from_this<PacedTask> {
 public:
  virtual ~PacedTask() = default;
  // `ok`: what the call reports (true for the waits that cannot fail).
  virtual void resume(bool ok) = 0;
};

// An upgraded WebSocket in the server role. One read and one send may be in
// progress at the same time; everything runs on the server's loop thread.
// Every end closes the TCP connection at once, without a closing handshake.
class WsConnection : public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(websocket::stream<NoCloseSocket> stream, WsLimits limits);
  WsConnection(WsConnection&&) = delete;

  // The next data message, or none when the connection ended: a Close from
  // the peer, a message or frame over the limits (as soon as a frame's
  // header declares a length beyond them), a control frame over the
  // frame limit, a protocol or read error. Pings within the limit are
  // answered with a pong by the WebSocket layer.
  asio::awaitable<std::optional<std::string>> read_message();

  // The kind of what arrived: a whole data message with its kind, or a
  // control frame, or the end (a failed read, the limits, end of stream).
  enum class FrameKind { text, binary, ping, pong, close, ended };
  struct Frame {
    FrameKind kind;
    std::string payload;  // data messages only
  };
  // The next data message with its kind, as read_message checks it. Every
  // ping or pong that arrives meanwhile is reported to `on_control` at once
  // (from inside the read, which goes on; the layer still answers pings). A
  // Close from the peer ends the read with kind close.
  asio::awaitable<Frame> read_frame(std::function<void(FrameKind)> on_control);

  // Sends one Text message; the whole send must finish within `limit`.
  // False (and the connection closed) on an error or when time runs out.
  asio::awaitable<bool> send_text(std::string_view text, std::chrono::milliseconds limit);

  // Whether the layer's pongs reach the peer (they do unless told): a
  // socket that must not say a word while it decides about its peer holds
  // them back. The pings are still reported as they come.
  void answer_pings(bool answer) noexcept { stream_.next_layer().hold_pongs(!answer); }

  void close() noexcept;
  bool is_open() const noexcept;
  // Whether the message that read_message gave last was a Text message.
  bool got_text() const noexcept { return stream_.got_text(); }

  // Sends one Text message as send_text does; then `task` resumes with
  // whether it was sent.
  void send_text(std::string_view text, std::chrono::milliseconds limit, std::shared_ptr<PacedTask> task);

  // Reading at the owner's pace, for a task that must never read while it
  // sends. After pace_reads() the connection reads data messages by itself
  // (any data message, like a Close, an error or the end of the stream,
  // ends the page: page_ended()), but takes bytes off the socket only
  // inside read_available(). Not to be mixed with read_message().
  void pace_reads();
  // Whether the socket holds something not yet read (bytes, its end or an
  // error), or the page has ended.
  bool readable() const noexcept;
  bool page_ended() const noexcept;
  // Resumes `task` once readable() or once `slot` is ready (a publication
  // not seen yet, or the close). One wait of the connection's own (no
  // timer) serves both.
  void wait_readable(SlotWatch& slot, std::shared_ptr<PacedTask> task);
  // Hands what has arrived to the WebSocket layer; `task` resumes once the
  // layer wants more (a ping answered, a partial frame kept): true. False
  // when the page ended, or when the layer still works after `limit` (its
  // pong cannot be written); the connection is then closed.
  void read_available(std::chrono::milliseconds limit, std::shared_ptr<PacedTask> task);
  // Closes the connection; `task` resumes once the page side is over, so
  // that no read of it is still under way when the connection goes.
  void close_paced(std::shared_ptr<PacedTask> task);

 private:
  struct Paced;
  enum class ReadStep { more, message, end };
  // After a read of `n` bytes into read_buffer_ at `used`.
  ReadStep after_read(const boost::system::error_code& ec, size_t n, size_t& used);
  void paced_read(size_t used);
  void watch_readable();
  void wait_for_layer(std::shared_ptr<PacedTask> task);
  void arm_send_timer();

  websocket::stream<NoCloseSocket> stream_;
  WsLimits limits_;
  std::string read_buffer_;
  std::shared_ptr<Paced> paced_;  // only once pace_reads() ran
  std::function<void(FrameKind)> control_listener_;
  bool close_seen_ = false;
  // One timer watches every send: it is set again only when it fires while
  // a send is still within its limit, or when a send's limit ends earlier.
  std::optional<asio::steady_timer> send_timer_;
  asio::steady_timer::time_point send_deadline_{};
  uint64_t send_timer_generation_ = 0;
  bool send_timer_armed_ = false;
  bool sending_ = false;
};

}  // namespace vantro
