#include "net/ws_connection.hpp"

#include <algorithm>
#include <utility>

#include <boost/beast/websocket.hpp>

namespace vantro {

bool FrameScan::take(const unsigned char* bytes, size_t size) noexcept {
  while (size > 0 && !over_) {
    if (payload_left_ > 0) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(payload_left_, size));
      payload_left_ -= skipped;
      bytes += skipped;
      size -= skipped;
      continue;
    }
    header_[have_++] = *bytes++;
    --size;
    const std::optional<FrameHeader> frame = frame_header(header_, have_);
    if (!frame) continue;
    if (!header_taken(*frame)) over_ = true;
    payload_left_ = frame->payload;
    have_ = 0;
  }
  return !over_;
}

bool FrameScan::header_taken(const FrameHeader& frame) noexcept {
  const bool fin = (header_[0] & 0x80) != 0;
  const bool reserved_bits = (header_[0] & 0x70) != 0;
  const unsigned opcode = header_[0] & 0x0F;
  const bool masked = (header_[1] & 0x80) != 0;
  const unsigned length_code = header_[1] & 0x7F;
  if (!masked || reserved_bits) return false;
  if ((length_code == 126 && frame.payload < 126) || (length_code == 127 && frame.payload < 65536)) return false;
  switch (opcode) {
    case 0x0:  // continuation
      if (!message_open_) return false;
      break;
    case 0x1:  // text
    case 0x2:  // binary
      if (message_open_) return false;
      message_ = 0;
      break;
    case 0x8:  // close
    case 0x9:  // ping
    case 0xA:  // pong
      return fin && frame.payload <= 125 && frame.payload <= control_limit_;
    default:
      return false;
  }
  if (frame.payload > data_limit_ - message_) return false;  // message_ never passes the limit
  message_ += frame.payload;
  message_open_ = !fin;
  return true;
}

WsConnection::WsConnection(websocket::stream<NoCloseSocket> stream, WsLimits limits)
    : stream_(std::move(stream)), limits_(limits) {
  stream_.next_layer().start_frames();
  // A frame header that the layer would refuse, or that declares more than
  // the limits (for a data frame, with the message's frames before it),
  // fails the read that brings it, so the connection ends at once, with no
  // payload yet and also while a send is under way. The layer's own
  // refusal would wait for the send to end before it could write its Close
  // frame (refused below it, which closes the TCP connection).
  stream_.next_layer().limit_frames(std::min(limits_.message, limits_.frame), limits_.frame);
  stream_.read_message_max(std::min(limits_.message, limits_.frame));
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

}  // namespace vantro
