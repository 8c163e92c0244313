#pragma once

// The small kit behind every loopback HTTP/WebSocket server of the program:
// a router with exact paths, WebSocket upgrades with their own limits, the
// Origin check, timed sends, a pool for blocking work, and a server thread
// with its own single-threaded io_context that shuts down gracefully.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/event_slot.hpp"
#include "net/loopback_socket.hpp"
#include "base/json_strict.hpp"
#include "base/os_error.hpp"

namespace vantro {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// The body limit of a route that sets none.
inline constexpr size_t DEFAULT_BODY_LIMIT = 1024;

// A response with the status, an empty body and no headers of our own.
HttpResponse empty_response(http::status status);

// The first Origin header counts, and only when every byte is a tab or lies
// in 0x20..0x7E; it must equal `expected` byte for byte (no case folding,
// no trimming). A missing header never matches.
bool origin_matches(const HttpRequest& request, std::string_view expected) noexcept;

// The path of a request target: everything before the first "?".
std::string_view request_path(std::string_view target) noexcept;

// The query of a request target: everything after the first "?", none
// without one.
std::optional<std::string_view> request_query(std::string_view target) noexcept;

// A reading layer's refusal: the status and a short plain-text reason.
HttpResponse rejection(http::status status, std::string_view text);

// "application/json" or an application subtype ending in "+json", with or
// without parameters; the media type compared without letter case.
bool is_json_content_type(std::string_view value) noexcept;

// The header check of a route that reads a JSON body: 415 unless the first
// Content-Type is a JSON type.
std::optional<HttpResponse> require_json_content_type(const HttpRequest& header);

// A JSON body for a reader that picks top-level members by name: the reader
// gives the value, or leaves it empty and says why the JSON does not fit.
template <class T>
using JsonBodyReader = std::optional<T> (*)(const JsonDocument& document, std::string& why);

// A body that is not exactly one JSON text (trailing text, a byte-order
// mark, invalid UTF-8, a lone surrogate, nothing at all) gets 400; JSON that
// the reader refuses gets 422 with its reason as plain text.
template <class T>
std::variant<T, HttpResponse> read_json_body(const HttpRequest& request, JsonBodyReader<T> reader) {
  auto document = parse_json_members(request.body());
  if (!document) return rejection(http::status::bad_request, "the body is not one valid JSON text");
  std::string why;
  std::optional<T> value = reader(*document, why);
  if (!value) return rejection(http::status::unprocessable_entity, why);
  return std::move(*value);
}

// Limits on what the peer of a WebSocket may send, in bytes of payload.
struct WsLimits {
  size_t message;
  size_t frame;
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

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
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
    unsigned char header[10] = {};
    size_t got = 0;
    // The WebSocket layer puts a frame's header in a buffer of its own at
    // the front, so the first buffer nearly always holds all of it; the
    // whole sequence is walked only when it does not.
    if (auto first = asio::buffer_sequence_begin(buffers); first != asio::buffer_sequence_end(buffers)) {
      const asio::const_buffer front = *first;
      got = asio::buffer_copy(asio::buffer(header), front);
    }
    if (got < header_size(header, got)) got = asio::buffer_copy(asio::buffer(header), buffers);
    if (got < 2) {
      frame_left_ = got;
      return true;
    }
    if ((header[0] & 0x0F) == 0x8) return false;
    uint64_t length = header[1] & 0x7F;
    size_t size = 2;
    if (length == 126) {
      length = (uint64_t{header[2]} << 8) | header[3];
      size = 4;
    } else if (length == 127) {
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | header[i];
      size = 10;
    }
    frame_left_ = size + length;
    return true;
  }

  // The size of the header that starts with the `got` bytes of `header`
  // (2 while the length byte is not there yet).
  static size_t header_size(const unsigned char* header, size_t got) noexcept {
    if (got < 2) return 2;
    const unsigned length = header[1] & 0x7F;
    return length == 126 ? 4 : length == 127 ? 10 : 2;
  }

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
  bool paced_ = false;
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
  // the peer, a message or frame over the limits, a control frame over the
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

// What a WebSocket route runs once the 101 has been written.
using WsTask = std::function<asio::awaitable<void>(std::shared_ptr<WsConnection>)>;

// A handler's answer: a response, or the acceptance of a WebSocket upgrade.
struct Reply {
  HttpResponse response;
  std::optional<WsLimits> upgrade_limits;
  WsTask upgrade_task;
};

Reply reply(HttpResponse response);
// Accepts the upgrade (no subprotocol) with the limits and runs `task`.
Reply accept_upgrade(WsLimits limits, WsTask task);

// Handlers run on the server's loop thread; the request stays valid while
// the handler runs.
//
// Moves the body out of the request being handled, for a handler that
// hands a large body on without a copy: the kit reads no body after it
// has called the handler.
std::string take_body(const HttpRequest& request);

using Handler = std::function<asio::awaitable<Reply>(const HttpRequest&)>;

// A handler that answers at once.
Handler sync_handler(std::function<Reply(const HttpRequest&)> answer);

// The handler of a route with a path parameter: the request and the
// parameter, percent-decoded.
using ParameterHandler = std::function<asio::awaitable<Reply>(const HttpRequest&, std::string parameter)>;

// Looks at a routed request before its body is read; an answer here is sent
// at once and the body is never read.
using HeaderCheck = std::function<std::optional<HttpResponse>(const HttpRequest& header)>;

// How a request is read, in this order: the path (404, 405), the path
// parameter (400), the route's header check, the declared length against
// the body limit (413), then the body (413 when a chunked body goes over
// the limit, 400 when it is malformed). GET routes read no body at all, so
// they never answer 413. Time for a request: its header must arrive within
// 30 s, and its body may pause for at most 30 s at a time, so a large
// upload is never cut while it flows.
struct Route {
  std::string path;
  http::verb method = http::verb::get;  // GET routes answer HEAD too, without a body
  Handler handler;
  size_t body_limit = DEFAULT_BODY_LIMIT;  // a longer body gets 413 before it is read
  // A WebSocket route: a request that is not a valid upgrade gets the
  // upgrade rejection (405, 400 or 426) and never reaches the handler.
  bool websocket = false;
  HeaderCheck check_header = {};
  // Set instead of `handler` for a route with one path parameter: `path`
  // then ends in "/" and the route takes exactly one more segment, not
  // empty; a segment that is not UTF-8 once percent-decoded gets 400.
  ParameterHandler parameter_handler = {};
};

// Exact paths: no route for the path is 404 with an empty body; a known
// path with another method is 405 with an empty body and an Allow header.
class Router {
 public:
  Router& add(Route route);
  Router& merge(Router other);
  const std::vector<Route>& routes() const noexcept { return routes_; }

  enum class Match { found, no_path, no_method };
  // HEAD looks for GET. For a route with a parameter, `parameter` (when
  // given) is set to the raw segment.
  const Route* find(std::string_view path, http::verb method, Match& match,
                    std::string_view* parameter = nullptr) const noexcept;
  std::string allowed_methods(std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// The answer to a request on a WebSocket route that is not a valid
// upgrade, or none when it is one.
std::optional<HttpResponse> upgrade_rejection(const HttpRequest& request);

// Everything a server thread needs; moved into the thread.
struct ServerSetup {
  LoopbackListener listener;
  Router router;
  // Completes when the server is to stop accepting and finish (none: the
  // server runs until the hard limit or the end of the process).
  std::function<asio::awaitable<void>()> shutdown_signal;
  // Serving is abandoned (the runtime dropped) after this long, if set.
  std::optional<std::chrono::milliseconds> hard_limit = std::nullopt;
  // The thread's name ("account-link"); empty: an unnamed thread.
  std::string thread_name = {};
  // Runs first on the new thread, before the runtime is built (for
  // per-thread settings such as the DPI awareness).
  std::function<void()> on_thread_start = {};
};

// A shutdown signal that completes once the slot of `reader` closes;
// publications do not resume it, so a busy slot costs the server nothing.
template <class E>
std::function<asio::awaitable<void>()> shutdown_when_closed(EventReader<E> reader) {
  return [reader = std::move(reader)]() mutable -> asio::awaitable<void> { co_await reader.closed(); };
}

// Starts a detached thread that builds a single-threaded io_context, takes
// the listener into it and serves until the shutdown signal: then it stops
// accepting (the listener is closed), lets each open HTTP connection finish
// its request, waits for them, and drops the runtime with every task still
// on it (upgraded WebSockets included). A failure to build the runtime or to
// take the listener ends the thread silently. Returns the error when the
// thread cannot be created.
[[nodiscard]] OsResult<void> try_spawn_server(ServerSetup setup);
// The same; a thread that cannot be created is fatal: "failed to spawn thread".
void spawn_server(ServerSetup setup);

// ---- Blocking work ----

namespace pool_detail {

struct Job {
  virtual ~Job() = default;
  virtual void run() noexcept = 0;
};

// Runs the job on a thread of the process's blocking pool (threads start on
// demand and end after a while without work). A job that cannot get a thread
// is destroyed without running.
void submit(std::unique_ptr<Job> job);

template <class R>
struct Outcome {
  std::mutex mutex;
  bool done = false;
  std::optional<R> value;
};

template <class R, class F>
struct BlockingJob final : Job {
  BlockingJob(F work, std::shared_ptr<Outcome<R>> outcome, std::shared_ptr<LoopGate> gate,
              std::weak_ptr<asio::steady_timer> wake)
      : work(std::move(work)), outcome(std::move(outcome)), gate(std::move(gate)), wake(std::move(wake)) {}
  ~BlockingJob() override { finish(std::nullopt); }
  void run() noexcept override {
    std::optional<R> result;
    try {
      result.emplace(work());
    } catch (...) {
    }
    finish(std::move(result));
  }
  void finish(std::optional<R> result) noexcept {
    if (finished) return;
    finished = true;
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(result);
      outcome->done = true;
    }
    // Only a weak reference crosses threads: the timer belongs to the loop.
    gate->post([wake = wake] {
      if (auto timer = wake.lock()) timer->cancel();
    });
  }
  F work;
  std::shared_ptr<Outcome<R>> outcome;
  std::shared_ptr<LoopGate> gate;
  std::weak_ptr<asio::steady_timer> wake;
  bool finished = false;
};

}  // namespace pool_detail

// Loop thread. Runs `work` on the blocking pool and waits for it without
// blocking the loop. None when the work threw or found no thread. The work
// must own what it uses: it may outlive the server. Name the work before
// the co_await: GCC 12 destroys a lambda temporary that holds captures
// twice when it appears inside a co_await expression.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::optional<R>> run_blocking(F work) {
  static_assert(!std::is_void_v<R>, "return a value from blocking work");
  auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<pool_detail::Outcome<R>>();
  auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  pool_detail::submit(std::make_unique<pool_detail::BlockingJob<R, F>>(std::move(work), outcome,
                                                                       loop_gate(executor), wake));
  for (;;) {
    {
      std::lock_guard lock(outcome->mutex);
      if (outcome->done) co_return std::move(outcome->value);
    }
    boost::system::error_code ignored;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  }
}

}  // namespace vantro
