#include "wingman/wingman_session.hpp"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantro {
namespace {

using Clock = DesktopApi::Clock;
using FrameKind = WsConnection::FrameKind;

// Everything a session waits for, in the order it arrived: frames and
// control frames from the socket's one reader and the consent's answer.
struct SessionEvent {
  // The type says which fields count: kind and payload for a frame, the nested optional for a
  // consent answer, whose inner none is a refusal.
  enum class Type { frame, consent } type = Type::frame;
  FrameKind kind = FrameKind::ended;
  std::string payload;
  std::optional<std::optional<SharedMonitor>> consent;  // outer none: the task failed
};

// Joins the two producers to the one consumer. There is no lock, so its users must not run at the
// same time; the session spawns both producers on its own executor.
class Inbox {
 public:
  explicit Inbox(asio::any_io_executor executor) : wake_(executor) {}
  void push(SessionEvent event) {
    events_.push_back(std::move(event));
    // Wakes a waiting session early. With nobody waiting it has no effect, which is why wait_until
    // looks at the queue first.
    wake_.cancel();
  }
  bool empty() const { return events_.empty(); }
  SessionEvent pop() {
    // The queue must not be empty; callers test empty() beforehand.
    SessionEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // Until something is queued or the instant has come.
  asio::awaitable<void> wait_until(Clock::time_point until) {
    if (!events_.empty()) co_return;
    // Expiry and cancellation both just end the wait, so the error is dropped and callers look at
    // the queue and the clock again.
    wake_.expires_at(until);
    boost::system::error_code ignored;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

 private:
  std::deque<SessionEvent> events_;
  asio::steady_timer wake_;
};

// The socket's only reader: a read cancelled in the middle of a frame would
// break the stream, so one task reads for the whole session and queues.
asio::awaitable<void> read_frames(std::shared_ptr<WsConnection> socket, std::weak_ptr<Inbox> inbox) {
  for (;;) {
    auto on_control = [inbox](FrameKind kind) {
      if (auto box = inbox.lock()) box->push(SessionEvent{SessionEvent::Type::frame, kind, {}, {}});
    };
    WsConnection::Frame frame = co_await socket->read_frame(on_control);
    // Locked only after the read, so a reader stuck on a silent socket does not keep the inbox
    // alive; once the session has gone it quits here.
    auto box = inbox.lock();
    if (!box) co_return;
    FrameKind kind = frame.kind;
    box->push(SessionEvent{SessionEvent::Type::frame, kind, std::move(frame.payload), {}});
    // Anything but text is the last frame read. It is queued first, so the session learns of the
    // end.
    if (kind != FrameKind::text) co_return;
  }
}

asio::awaitable<void> await_consent(std::shared_ptr<const WingmanServices> services, ConsentRequest request,
                                    std::weak_ptr<Inbox> inbox) {
  auto work = [services, request = std::move(request)]() mutable { return services->consent(std::move(request)); };
  std::optional<std::optional<SharedMonitor>> answer = co_await run_blocking(std::move(work));
  // A failed task arrives as an outer none and is still queued, so the session never waits for an
  // answer that cannot come.
  if (auto box = inbox.lock()) box->push(SessionEvent{SessionEvent::Type::consent, FrameKind::ended, {}, answer});
}

// An odd version means closed: 4 is open, 5 is closed.
bool closed(const WingmanStopReader& shutdown) { return (shutdown.slot()->version() & 1) != 0; }

// Releases the session's input however the session ends, also when the
// runtime destroys the suspended task.
class SessionGuard {
 public:
  SessionGuard(SharedFlag session_active, SharedInjector injector)
      : session_active_(std::move(session_active)), injector_(std::move(injector)) {}
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  ~SessionGuard() { drop(); }
  void drop() {
    // Makes drop() repeatable: after an explicit call the destructor finds no injector and does
    // nothing.
    if (!injector_) return;
    // The flag shared with the key watch goes false before the input is released.
    session_active_->store(false);
    {
      // The inner block unlocks before injector_.reset(), because the mutex lives inside the
      // injector and must not be destroyed while held.
      std::lock_guard lock(injector_->mutex);
      release_all_input(*injector_);
    }
    injector_.reset();
  }

 private:
  SharedFlag session_active_;
  SharedInjector injector_;
};

enum class FocusVerdict { apply, offscreen, password };

// What the control loop carries between frames. The references point at objects owned by the
// wingman_session coroutine, so this must not outlive it.
struct ActiveSession {
  std::shared_ptr<WsConnection> socket;
  WingmanStopReader& shutdown;
  SharedInjector injector;
  const WingmanServices& services;
  DesktopApi& desktop;
  SharedMonitor shared;
  Clock::time_point deadline;
  Clock::time_point last_pulse;
  SharedFlag take_back;
  std::unique_ptr<SessionOverlay> overlay;
  std::optional<UiaRequests> uia;
  std::optional<Clock::time_point> notice_stamp;
};

enum class Step { next, end };

asio::awaitable<Step> handle_text(ActiveSession& s, const std::string& text) {
  // Checked again here because the loop's own check was made before it waited for this frame.
  if (session_should_end(s.desktop, s.deadline, s.last_pulse)) co_return Step::end;
  auto parsed = parse_wingman_command(text);
  if (!parsed) co_return Step::end;
  const Command& command = parsed.value();
  // Only a pulse renews last_pulse. A page that sends moves without pulses still times out.
  if (std::holds_alternative<wingman::Pulse>(command)) {
    s.last_pulse = s.desktop.now();
    co_return Step::next;
  }
  // Coordinates and monitor checks rest on the layout the user agreed to, so a changed layout ends
  // the session instead of applying input to another area.
  if (!monitor_layout_unchanged(s.desktop, s.shared)) co_return Step::end;

  const auto* key = std::get_if<wingman::Key>(&command);
  const auto* button = std::get_if<wingman::Button>(&command);
  // Only presses are held to the focus rules. Releases go straight on, so a key that went down
  // before the focus moved can still come up.
  const bool key_form = key != nullptr && key->down;
  const bool button_form = button != nullptr && button->down && (button->button == 1 || button->button == 2);
  ForegroundInfo f1;
  PasswordVerdict verdict = PasswordVerdict::unknown;
  if (key_form) {
    f1 = foreground_monitor(s.desktop);
    // A key press aimed at another monitor is refused below anyway, so the password query and its
    // possible wait are skipped.
    if (f1.has_monitor && f1.monitor_rect == s.shared.monitor) {
      // Asked before the mutex is taken: the query may take up to 150 ms, and other users of the
      // injector should not wait for it.
      verdict = query_password_field(*s.uia, PASSWORD_QUERY_TIMEOUT);
    }
  } else if (button_form) {
    f1 = foreground_monitor(s.desktop);
    verdict = query_password_field(*s.uia, PASSWORD_QUERY_TIMEOUT);
  }

  FocusVerdict focus = FocusVerdict::apply;
  {
    std::lock_guard lock(s.injector->mutex);
    // Tested under the mutex because WingmanServer::stop closes the watch and then takes the same
    // mutex to release input. A command is therefore either applied before that release or sees
    // the closed watch, and cannot press a key after it.
    if (closed(s.shutdown) || s.take_back->load()) co_return Step::end;
    if (key_form || button_form) {
      // A second reading after the query shows whether the foreground moved while the verdict was
      // being fetched.
      ForegroundInfo f2 = foreground_monitor(s.desktop);
      if (key_form && (!f1.has_monitor || f1.monitor_rect != s.shared.monitor || !f2.has_monitor ||
                       f2.monitor_rect != f1.monitor_rect)) {
        focus = FocusVerdict::offscreen;
      } else if (verdict != PasswordVerdict::not_password || f2.window != f1.window) {
        // An unknown verdict blocks like a password one, and a changed window makes the verdict
        // worthless because it may describe the old focus.
        focus = FocusVerdict::password;
      }
    }
    if (focus == FocusVerdict::apply) apply_wingman_command(*s.injector, command, s.shared);
  }
  // A blocked command is dropped but the session goes on. The page and the bar hear of it only
  // when a notice is due, so a burst of blocked keys gives one notice per interval.
  if (focus != FocusVerdict::apply && notice_due(s.desktop, s.notice_stamp)) {
    bool offscreen = focus == FocusVerdict::offscreen;
    if (s.overlay) s.overlay->show_notice(offscreen ? OFFSCREEN_NOTICE : PASSWORD_NOTICE);
    (void)co_await s.socket->send_text(offscreen ? STATE_OFFSCREEN : STATE_PASSWORD, STATE_SEND_TIMEOUT);
  }
  co_return Step::next;
}

}  // namespace

std::string has_control_title(std::string_view name) { return std::string(name) + " has control"; }

bool session_should_end(DesktopApi& desktop, Clock::time_point deadline, Clock::time_point last_pulse) {
  Clock::time_point now = desktop.now();
  if (now >= deadline) return true;
  // A pulse stamped later than now counts as no time passed, not as a negative span.
  auto since = now > last_pulse ? now - last_pulse : Clock::duration::zero();
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  // The limit is 1.6 s since the last pulse: 1.599 s goes on, 1.6 s ends, and so does anything
  // from 2 s.
  if (whole.count() >= 2 || (whole.count() == 1 && nanos.count() >= 600'000'000)) return true;
  return ctrl_alt_down(desktop, KEY_F12);
}

bool notice_due(DesktopApi& desktop, std::optional<Clock::time_point>& stamp) {
  Clock::time_point now = desktop.now();
  // The first notice is due at once, since there is no stamp yet. A clock reading before the stamp
  // counts as not due.
  if (stamp && (now < *stamp || std::chrono::duration_cast<std::chrono::seconds>(now - *stamp) < NOTICE_INTERVAL)) {
    return false;
  }
  // Set only when a notice is granted, so refused asks do not push the next one back.
  stamp = now;
  return true;
}

asio::awaitable<void> wingman_session(std::shared_ptr<WsConnection> socket, std::string room, SessionPermit permit,
                                      WingmanStopReader shutdown, SharedInjector injector,
                                      std::shared_ptr<const WingmanServices> services) {
  auto executor = co_await asio::this_coro::executor;
  DesktopApi& desktop = *services->desktop;
  auto inbox = std::make_shared<Inbox>(executor);
  // Until the helper has control the session says nothing but its answer
  // to the prompt: a ping before the request, or while the prompt is up,
  // ends the session without a word, the layer's pong included.
  socket->answer_pings(false);
  asio::co_spawn(executor, read_frames(socket, inbox), asio::detached);

  // A. The request.
  const Clock::time_point first_limit = Clock::now() + FIRST_COMMAND_TIMEOUT;
  while (inbox->empty() && Clock::now() < first_limit) co_await inbox->wait_until(first_limit);
  if (inbox->empty()) co_return socket->close();
  SessionEvent first = inbox->pop();
  if (first.kind != FrameKind::text) co_return socket->close();
  auto parsed = parse_wingman_command(first.payload);
  if (!parsed || !std::holds_alternative<wingman::Request>(parsed.value())) co_return socket->close();
  const auto& request = std::get<wingman::Request>(parsed.value());
  uint8_t minutes = DEFAULT_SESSION_MINUTES;
  if (request.minutes && *request.minutes >= 1 && *request.minutes <= MAX_SESSION_MINUTES) minutes = *request.minutes;
  std::string helper_name = helper_display_name(request.helper);

  // B. Consent.
  asio::co_spawn(executor, await_consent(services, ConsentRequest{helper_name, room, minutes}, inbox),
                 asio::detached);
  std::optional<SharedMonitor> grant;
  for (;;) {
    // The stop watch's closed bit is read on every wake and every tick.
    co_await inbox->wait_until(Clock::now() + SESSION_TICK);
    if (closed(shutdown)) co_return socket->close();
    if (inbox->empty()) continue;
    SessionEvent event = inbox->pop();
    if (event.type == SessionEvent::Type::frame) {
      // The page spoke during the prompt: wait for the answer, then end.
      for (;;) {
        co_await inbox->wait_until(Clock::time_point::max());
        if (inbox->empty()) continue;
        if (inbox->pop().type == SessionEvent::Type::consent) co_return socket->close();
      }
    }
    if (!event.consent || !*event.consent) {
      (void)co_await socket->send_text(STATE_DENIED, std::chrono::hours(24));
      co_return socket->close();
    }
    grant = **event.consent;
    break;
  }

  // C. Grant.
  socket->answer_pings(true);
  const Clock::time_point granted = desktop.now();
  const auto length = std::chrono::minutes(minutes);
  ActiveSession s{socket, shutdown, injector, *services, desktop, *grant, granted + length, granted,
                  new_shared_flag(false), nullptr, std::nullopt, std::nullopt};
  OverlayState bar{has_control_title(helper_name), "Ctrl+Alt+F12", "Take back control", std::nullopt, {},
                   granted + length};
  if (services->start_overlay) s.overlay = services->start_overlay(s.shared.monitor, std::move(bar), s.take_back);
  SharedFlag session_active = new_shared_flag(true);
  start_key_watch(KeyWatch{session_active, s.take_back, injector, desktop.now() + length});
  SessionGuard guard(session_active, injector);
  s.uia.emplace(services->start_uia_worker());
  if (!co_await socket->send_text(STATE_ACTIVE, STATE_SEND_TIMEOUT)) {
    // T2.
    s.uia.reset();
    guard.drop();
    s.overlay.reset();
    co_return socket->close();
  }

  // D. Control loop.
  Clock::time_point next_tick = Clock::now() + SESSION_TICK;
  for (;;) {
    if (session_should_end(desktop, s.deadline, s.last_pulse) || s.take_back->load()) break;
    co_await inbox->wait_until(next_tick);
    if (closed(shutdown)) break;
    if (Clock::now() >= next_tick) {
      next_tick = Clock::now() + SESSION_TICK;
      continue;
    }
    if (inbox->empty()) continue;
    SessionEvent event = inbox->pop();
    if (event.type != SessionEvent::Type::frame) continue;
    if (event.kind == FrameKind::ping || event.kind == FrameKind::pong) continue;
    if (event.kind != FrameKind::text) break;
    if (co_await handle_text(s, event.payload) == Step::end) break;
  }

  // T1.
  guard.drop();
  s.overlay.reset();
  s.uia.reset();
  socket->close();
}

}  // namespace vantro
