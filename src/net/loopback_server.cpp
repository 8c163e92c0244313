#include "net/loopback_server.hpp"

#include <condition_variable>
#include <deque>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "base/detached_thread.hpp"
#include "base/fatal.hpp"
#include "base/utf.hpp"

namespace vantro {

HttpResponse empty_response(http::status status) {
  HttpResponse response(status, 11);
  response.prepare_payload();
  return response;
}

bool origin_matches(const HttpRequest& request, std::string_view expected) noexcept {
  auto it = request.find(http::field::origin);  // the first one
  if (it == request.end()) return false;
  std::string_view value = it->value();
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return value == expected;
}

std::string_view request_path(std::string_view target) noexcept {
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> request_query(std::string_view target) noexcept {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  return target.substr(mark + 1);
}

HttpResponse rejection(http::status status, std::string_view text) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text);
  response.prepare_payload();
  return response;
}

bool is_json_content_type(std::string_view value) noexcept {
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  constexpr std::string_view APPLICATION = "application/";
  if (media.size() <= APPLICATION.size() || !beast::iequals(media.substr(0, APPLICATION.size()), APPLICATION))
    return false;
  std::string_view subtype = media.substr(APPLICATION.size());
  if (subtype.find_first_of(" \t/") != std::string_view::npos) return false;
  if (beast::iequals(subtype, "json")) return true;
  constexpr std::string_view SUFFIX = "+json";
  return subtype.size() > SUFFIX.size() && beast::iequals(subtype.substr(subtype.size() - SUFFIX.size()), SUFFIX);
}

std::optional<HttpResponse> require_json_content_type(const HttpRequest& header) {
  auto it = header.find(http::field::content_type);
  if (it != header.end() && is_json_content_type(it->value())) return std::nullopt;
  return rejection(http::status::unsupported_media_type, "Content-Type must be application/json");
}

// ---- WebSocket connection ----

WsConnection::WsConnection(websocket::stream<NoCloseSocket> stream, WsLimits limits)
    : stream_(std::move(stream)), limits_(limits) {
  stream_.next_layer().start_frames();
  // The layer's own message limit would answer an oversized message with a
  // Close frame; the limits are enforced here instead, by closing the TCP
  // connection.
  stream_.read_message_max(0);
  stream_.auto_fragment(false);
  stream_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    // Runs inside the read, before the layer would answer: closing the TCP
    // connection here keeps the layer from echoing a Close or answering an
    // oversized ping.
    if (kind == websocket::frame_type::close) close_seen_ = true;
    if (kind == websocket::frame_type::close || payload.size() > limits_.frame) {
      close();
      return;
    }
    if (control_listener_) {
      control_listener_(kind == websocket::frame_type::ping ? FrameKind::ping : FrameKind::pong);
    }
  });
}

void WsConnection::close() noexcept {
  boost::system::error_code ignored;
  auto& socket = stream_.next_layer().next_layer();
  if (socket.is_open()) {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  // A read waiting for its turn fails on the closed socket, which ends the
  // page side.
  if (paced_) stream_.next_layer().release_read();
}

bool WsConnection::is_open() const noexcept { return stream_.next_layer().next_layer().is_open(); }

asio::awaitable<WsConnection::Frame> WsConnection::read_frame(std::function<void(FrameKind)> on_control) {
  control_listener_ = std::move(on_control);
  struct Forget {
    std::function<void(FrameKind)>& listener;
    ~Forget() { listener = nullptr; }
  } forget{control_listener_};
  std::optional<std::string> message = co_await read_message();
  if (message) co_return Frame{stream_.got_binary() ? FrameKind::binary : FrameKind::text, std::move(*message)};
  co_return Frame{close_seen_ ? FrameKind::close : FrameKind::ended, {}};
}

WsConnection::ReadStep WsConnection::after_read(const boost::system::error_code& ec, size_t n, size_t& used) {
  // Data frames are checked against the smaller of the two limits, which is
  // exact for every route of the program (their two limits are equal).
  const size_t limit = std::min(limits_.message, limits_.frame);
  if (ec || !is_open()) return ReadStep::end;
  used += n;
  if (used > limit) return ReadStep::end;
  if (stream_.is_message_done()) {
    read_buffer_.resize(used);
    return ReadStep::message;
  }
  return ReadStep::more;
}

asio::awaitable<std::optional<std::string>> WsConnection::read_message() {
  read_buffer_.assign(std::min(limits_.message, limits_.frame) + 1, '\0');
  size_t used = 0;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await stream_.async_read_some(asio::buffer(read_buffer_.data() + used, read_buffer_.size() - used),
                                                asio::redirect_error(asio::use_awaitable, ec));
    const ReadStep step = after_read(ec, n, used);
    if (step == ReadStep::message) co_return std::move(read_buffer_);
    if (step == ReadStep::end) break;
  }
  close();
  co_return std::nullopt;
}

// ---- Paced reading ----

struct WsConnection::Paced {
  explicit Paced(const asio::any_io_executor& executor) : waker(executor) {}
  // The owner's wait; wake() ends it. Only read_available has a deadline,
  // on a timer made the first time the page sends something.
  LoopWake waker;
  std::optional<asio::steady_timer> deadline;
  bool readable = false;  // the socket holds something not yet read
  bool watching = false;  // a look for that is under way
  bool parked = false;    // the layer's read waits for its turn
  bool ended = false;     // the page side is over
  void wake() {
    waker.wake();
    if (deadline) deadline->cancel();
  }
};

void WsConnection::pace_reads() {
  paced_ = std::make_shared<Paced>(stream_.get_executor());
  stream_.next_layer().pace_reads([weak = std::weak_ptr<Paced>(paced_)] {
    if (auto paced = weak.lock()) {
      paced->parked = true;
      paced->wake();
    }
  });
  read_buffer_.assign(std::min(limits_.message, limits_.frame) + 1, '\0');
  paced_read(0);
  watch_readable();
}

// The page side: one data message, or the connection's end, ends it. The
// callbacks touch the connection only while its Paced state lives, which
// it does exactly as long as the connection.
void WsConnection::paced_read(size_t used) {
  stream_.async_read_some(
      asio::buffer(read_buffer_.data() + used, read_buffer_.size() - used),
      [this, used, weak = std::weak_ptr<Paced>(paced_)](boost::system::error_code ec, size_t n) mutable {
        auto paced = weak.lock();
        if (!paced) return;
        if (after_read(ec, n, used) == ReadStep::more) {
          paced_read(used);
          return;
        }
        paced->ended = true;
        close();
        paced->wake();
      });
}

// Looks for something to read without taking it, so that nothing is read
// before the owner asks.
void WsConnection::watch_readable() {
  if (paced_->watching || paced_->ended) return;
  paced_->watching = true;
  auto byte = std::make_shared<char>();  // kept by the handler while the system may write it
  stream_.next_layer().next_layer().async_receive(
      asio::buffer(byte.get(), 1), tcp::socket::message_peek,
      [byte, weak = std::weak_ptr<Paced>(paced_)](boost::system::error_code, size_t) {
        if (auto paced = weak.lock()) {
          paced->watching = false;
          paced->readable = true;
          paced->wake();
        }
      });
}

bool WsConnection::readable() const noexcept { return paced_->readable || paced_->ended; }

bool WsConnection::page_ended() const noexcept { return paced_->ended; }

namespace {

// The kept resumption of wait_readable: it disarms the slot's watch as the
// wait ends, also when the loop's shutdown drops it.
struct ResumeDisarming {
  ResumeDisarming(std::shared_ptr<PacedTask> task, SlotWatch& slot) : task(std::move(task)), slot(&slot) {}
  ResumeDisarming(ResumeDisarming&& other) noexcept
      : task(std::move(other.task)), slot(std::exchange(other.slot, nullptr)) {}
  ResumeDisarming& operator=(ResumeDisarming&&) = delete;
  ~ResumeDisarming() {
    if (slot) slot->disarm();
  }
  void operator()() && {
    std::exchange(slot, nullptr)->disarm();
    std::exchange(task, nullptr)->resume(true);
  }
  std::shared_ptr<PacedTask> task;
  SlotWatch* slot;
};

void resume_later(const asio::any_io_executor& executor, std::shared_ptr<PacedTask> task, bool ok) {
  asio::post(executor, [task = std::move(task), ok] { task->resume(ok); });
}

}  // namespace

void WsConnection::wait_readable(SlotWatch& slot, std::shared_ptr<PacedTask> task) {
  Paced& paced = *paced_;
  slot.arm(paced.waker);
  // A publication after this look ends the wait.
  if (!paced.readable && !paced.ended && !slot.ready()) {
    paced.waker.keep(ResumeDisarming(std::move(task), slot));
    return;
  }
  slot.disarm();
  resume_later(stream_.get_executor(), std::move(task), true);
}

void WsConnection::close_paced(std::shared_ptr<PacedTask> task) {
  close();
  if (paced_->ended) {
    resume_later(stream_.get_executor(), std::move(task), true);
    return;
  }
  paced_->waker.keep([self = shared_from_this(), task = std::move(task)]() mutable {
    self->close_paced(std::move(task));
  });
}

void WsConnection::read_available(std::chrono::milliseconds limit, std::shared_ptr<PacedTask> task) {
  Paced& paced = *paced_;
  if (paced.ended) {
    resume_later(stream_.get_executor(), std::move(task), false);
    return;
  }
  paced.readable = false;
  paced.parked = false;
  stream_.next_layer().release_read();
  if (!paced.deadline) paced.deadline.emplace(stream_.get_executor());
  paced.deadline->expires_after(limit);
  wait_for_layer(std::move(task));
}

void WsConnection::wait_for_layer(std::shared_ptr<PacedTask> task) {
  paced_->deadline->async_wait([self = shared_from_this(), task = std::move(task)](boost::system::error_code ec) mutable {
    Paced& paced = *self->paced_;
    if (!paced.parked && !paced.ended) {
      if (ec) {
        // Woken for something else: the layer still works.
        self->wait_for_layer(std::move(task));
        return;
      }
      self->close();
      task->resume(false);
      return;
    }
    if (paced.ended) {
      task->resume(false);
      return;
    }
    self->watch_readable();
    task->resume(true);
  });
}

void WsConnection::arm_send_timer() {
  if (!send_timer_) send_timer_.emplace(stream_.get_executor());
  send_timer_->expires_at(send_deadline_);
  send_timer_armed_ = true;
  const uint64_t generation = ++send_timer_generation_;
  send_timer_->async_wait([weak = weak_from_this(), generation](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->send_timer_generation_ != generation) return;
    self->send_timer_armed_ = false;
    if (!self->sending_) return;  // idle: the next send sets it again
    if (asio::steady_timer::clock_type::now() >= self->send_deadline_)
      self->close();
    else
      self->arm_send_timer();
  });
}

void WsConnection::send_text(std::string_view text, std::chrono::milliseconds limit,
                             std::shared_ptr<PacedTask> task) {
  if (!is_open()) {
    resume_later(stream_.get_executor(), std::move(task), false);
    return;
  }
  send_deadline_ = asio::steady_timer::clock_type::now() + limit;
  sending_ = true;
  if (!send_timer_armed_ || send_timer_->expiry() > send_deadline_) arm_send_timer();
  stream_.text(true);
  stream_.async_write(asio::buffer(text.data(), text.size()),
                      [this, task = std::move(task)](boost::system::error_code ec, size_t) mutable {
                        sending_ = false;
                        const bool sent = !ec && is_open();
                        if (!sent) close();
                        task->resume(sent);
                      });
}

namespace {

// A coroutine's wait for one send.
template <class Handler>
struct SendDone final : PacedTask {
  explicit SendDone(Handler done) : done(std::move(done)) {}
  void resume(bool sent) override { std::move(done)(sent); }
  Handler done;
};

}  // namespace

asio::awaitable<bool> WsConnection::send_text(std::string_view text, std::chrono::milliseconds limit) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [this, text, limit](auto done) {
        send_text(text, limit, std::make_shared<SendDone<decltype(done)>>(std::move(done)));
      },
      asio::use_awaitable);
}

// ---- Replies and routes ----

std::string take_body(const HttpRequest& request) {
  // Every request a handler sees is the kit's own non-const object.
  return std::move(const_cast<HttpRequest&>(request).body());
}

Reply reply(HttpResponse response) { return Reply{std::move(response), std::nullopt, {}}; }

Reply accept_upgrade(WsLimits limits, WsTask task) {
  return Reply{HttpResponse{}, limits, std::move(task)};
}

Handler sync_handler(std::function<Reply(const HttpRequest&)> answer) {
  return [answer = std::move(answer)](const HttpRequest& request) -> asio::awaitable<Reply> {
    co_return answer(request);
  };
}

Router& Router::add(Route route) {
  routes_.push_back(std::move(route));
  return *this;
}

Router& Router::merge(Router other) {
  for (auto& route : other.routes_) routes_.push_back(std::move(route));
  return *this;
}

namespace {

// Whether the route takes the path; a parameter route hands out its segment.
bool route_takes(const Route& route, std::string_view path, std::string_view* parameter) noexcept {
  if (!route.parameter_handler) return route.path == path;
  if (path.size() <= route.path.size() || path.substr(0, route.path.size()) != route.path) return false;
  std::string_view segment = path.substr(route.path.size());
  if (segment.find('/') != std::string_view::npos) return false;
  if (parameter) *parameter = segment;
  return true;
}

}  // namespace

const Route* Router::find(std::string_view path, http::verb method, Match& match,
                          std::string_view* parameter) const noexcept {
  const http::verb wanted = method == http::verb::head ? http::verb::get : method;
  match = Match::no_path;
  for (const auto& route : routes_) {
    if (!route_takes(route, path, parameter)) continue;
    if (route.method == wanted) {
      match = Match::found;
      return &route;
    }
    match = Match::no_method;
  }
  return nullptr;
}

std::string Router::allowed_methods(std::string_view path) const {
  std::string allowed;
  for (const auto& route : routes_) {
    if (!route_takes(route, path, nullptr)) continue;
    if (!allowed.empty()) allowed += ',';
    allowed += route.method == http::verb::get ? "GET,HEAD" : std::string(http::to_string(route.method));
  }
  return allowed;
}

namespace {

bool has_token(const HttpRequest& request, http::field field, std::string_view token) {
  for (auto it = request.find(field); it != request.end() && it->name() == field; ++it) {
    for (auto item : http::token_list(it->value())) {
      if (beast::iequals(item, token)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<HttpResponse> upgrade_rejection(const HttpRequest& request) {
  if (request.method() != http::verb::get)
    return rejection(http::status::method_not_allowed, "WebSocket upgrade needs GET");
  if (request.version() < 11) return rejection(http::status::bad_request, "WebSocket upgrade needs HTTP/1.1");
  if (!has_token(request, http::field::connection, "upgrade"))
    return rejection(http::status::bad_request, "Connection header must name upgrade");
  if (!has_token(request, http::field::upgrade, "websocket"))
    return rejection(http::status::bad_request, "Upgrade header must be websocket");
  auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end() || key->value().empty())
    return rejection(http::status::bad_request, "Sec-WebSocket-Key header is missing");
  auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") {
    auto response = rejection(http::status::upgrade_required, "Sec-WebSocket-Version must be 13");
    response.set(http::field::sec_websocket_version, "13");
    return response;
  }
  return std::nullopt;
}

// ---- Blocking pool ----

namespace pool_detail {
namespace {

// Threads start when a job finds none idle and end after a minute without
// work, so an idle program keeps none.
class BlockingPool {
 public:
  void submit(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= MAX_THREADS) return;  // a running thread takes it next
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      if (threads_ == 0) {
        auto dropped = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();  // the dropped job reports its failure outside the lock
      }
    }
  }

 private:
  static constexpr int MAX_THREADS = 64;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool have = wake_.wait_for(lock, std::chrono::seconds(60), [this] { return !jobs_.empty(); });
      --idle_;
      if (!have) {
        --threads_;
        return;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> jobs_;
  int threads_ = 0;
  int idle_ = 0;
};

BlockingPool& pool() {
  // Never destroyed: detached pool threads may still use it at exit.
  static BlockingPool* instance = new BlockingPool;
  return *instance;
}

}  // namespace

void submit(std::unique_ptr<Job> job) { pool().submit(std::move(job)); }

}  // namespace pool_detail

// ---- The server ----

namespace {

constexpr auto REQUEST_READ_LIMIT = std::chrono::seconds(30);
// How long the end of a connection waits for a body it will not read.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(3);
constexpr size_t HEADER_LIMIT = 16 * 1024;

using RequestParser = http::request_parser<http::string_body>;

// Whether nothing of a new request has come on a connection: the parser of
// the request being read has taken nothing (it takes a header line by
// line), and there is nothing in the buffer or waiting in the socket.
bool nothing_arrived(tcp::socket& socket, const beast::flat_buffer& buffer,
                     const std::optional<RequestParser>& parser) {
  if ((parser && parser->got_some()) || buffer.size() != 0) return false;
  boost::system::error_code ec;
  const size_t waiting = socket.available(ec);
  return ec || waiting == 0;
}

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
  void arm() {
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
  RequestClock clock(loop_, socket, buffer, parser);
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

// After an answer sent before the request's body was read, the peer may
// still be sending that body. Closing at once would reset the connection,
// and a reset can destroy the answer before the peer has read it; so the
// sending side is shut, and what still comes is read and dropped until the
// peer closes or time runs out.
asio::awaitable<void> Server::drain(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(loop_, DRAIN_LIMIT);
  limit.async_wait([&socket](boost::system::error_code ec) {
    boost::system::error_code ignored;
    if (!ec) socket.close(ignored);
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
  parser.emplace();
  parser->header_limit(HEADER_LIMIT);
  // The parser would test a declared length against its own default limit
  // while it reads the header, and fail there; the route's limit is set
  // once the route is known.
  parser->body_limit(boost::none);
  clock.start();

  boost::system::error_code ec;
  co_await http::async_read_header(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
  tracked.set_idle(false);
  clock.progress();
  if (ec) {
    clock.stop();
    if (refused_by_parser(ec) && socket.is_open()) {
      // A header the parser refuses (a control byte in a value, a broken
      // line) is answered, never just dropped.
      HttpResponse response = empty_response(http::status::bad_request);
      response.keep_alive(false);
      co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await drain(socket);
    }
    co_return false;
  }
  const auto& header = parser->get();
  const std::string_view path = request_path(header.target());
  Router::Match match;
  std::string_view raw_parameter;
  const Route* route = setup_.router.find(path, header.method(), match, &raw_parameter);
  const bool head = header.method() == http::verb::head;

  std::optional<HttpResponse> early;
  std::string parameter;
  if (!route) {
    early = empty_response(match == Router::Match::no_path ? http::status::not_found
                                                            : http::status::method_not_allowed);
    if (match == Router::Match::no_method) early->set(http::field::allow, setup_.router.allowed_methods(path));
  } else {
    if (route->parameter_handler) {
      parameter = percent_decode(raw_parameter);
      if (!is_valid_utf8(parameter))
        early = rejection(http::status::bad_request, "the path parameter is not UTF-8");
    }
    if (!early && route->check_header) early = route->check_header(header);
    // GET routes never read a body, so they never refuse one as too long.
    if (!early && route->method != http::verb::get) {
      // A declared length is checked here; the parser checks chunked bodies
      // as they arrive.
      parser->body_limit(route->body_limit);
      if (auto length = parser->content_length(); length && *length > route->body_limit) {
        early = empty_response(http::status::payload_too_large);
      } else {
        while (!parser->is_done()) {
          co_await http::async_read_some(socket, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          clock.progress();
        }
        if (ec == http::error::body_limit) {
          early = empty_response(http::status::payload_too_large);
        } else if (ec && refused_by_parser(ec) && socket.is_open()) {
          early = rejection(http::status::bad_request, "the body is malformed");
        } else if (ec) {
          co_return false;
        }
      }
    }
  }
  clock.stop();

  const bool body_read = parser->is_done();
  HttpRequest request = parser->release();
  Reply answer_reply;
  if (early) {
    answer_reply = reply(std::move(*early));
  } else if (route->websocket && upgrade_rejection(request)) {
    answer_reply = reply(*upgrade_rejection(request));
  } else if (route->parameter_handler) {
    answer_reply = co_await route->parameter_handler(request, std::move(parameter));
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
  const bool keep_alive = body_read && request.keep_alive() && !shutting_down_;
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
    if (!body_read) {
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
