#pragma once

// The Clutch, Whisper and Echo event links: one loopback HTTP/WebSocket
// server per link, carrying the link's latest event record to the page as
// JSON text each time the UI thread publishes one.

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "net/event_slot.hpp"
#include "local_link/frame_page.hpp"
#include "launch/launch_url.hpp"
#include "net/loopback_server.hpp"

namespace vantro {

// Turns a link's record into the JSON text sent on its sockets.
template <class E>
using EventBuilder = std::string (*)(const E&);

// What the page may send on a link socket: per message and per frame.
inline constexpr size_t LINK_MESSAGE_LIMIT = 64;
// The limit of one send, flushing included.
inline constexpr std::chrono::milliseconds LINK_SEND_TIMEOUT{250};

// The text of the newest version that a socket of a link has built, for the
// link's other sockets: they all run on the link's one thread, and the text
// of a version is the same for each of them. A socket keeps its own
// reference while it sends.
struct LinkText {
  uint64_t version = 1;  // odd: none yet (a version taken is even)
  std::shared_ptr<std::string> text;
};

// The route state of a link; every request works on its own copy.
template <class E>
struct LinkState {
  std::string parent_origin;
  std::string local_origin;
  EventReader<E> events;
  EventBuilder<E> event_json;
  std::shared_ptr<LinkText> texts = std::make_shared<LinkText>();
};

// The non-template part of a link's start.
struct LinkListener {
  LoopbackListener listener;
  std::string token;
  std::string base;
  std::string events_path;
  std::string parent_origin;
  std::string local_origin;
};

// Binds the listener and draws the token; none when the listener cannot be
// set up. UI thread.
std::optional<LinkListener> open_link_listener(const LaunchUrl& url, std::string_view name);

// Appends "{name}Port={port}&{name}Token={token}&{name}Binding={label}" to
// the fragment, the label form-urlencoded.
void append_link_keys(LaunchUrl& url, std::string_view name, uint16_t port, std::string_view token,
                      std::string_view binding_label);

// A fair coin per socket, for the turns where the page and the slot are
// both ready.
class TurnCoin {
 public:
  TurnCoin();
  bool page_first();

 private:
  std::minstd_rand engine_;
};

// Sends the record each time the slot changes, until the slot closes, the
// page sends anything but a ping or pong, the connection fails, or one send
// takes longer than LINK_SEND_TIMEOUT. Runs on the link's thread.
//
// One thing at a time: while a send runs the socket is not read, so a page
// message that arrives meanwhile cannot cut the send off; it is read at the
// next turn. When both a change and something from the page are ready, a
// coin decides which is served first.
//
// Made of callbacks: a publication runs the turn of every waiting socket
// straight from the slot's one wake-up, and a turn costs no coroutine frame,
// no timer and no allocation.
template <class E>
class LinkSocketTask final : public PacedTask {
 public:
  LinkSocketTask(std::shared_ptr<WsConnection> socket, EventReader<E> events, EventBuilder<E> event_json,
                 std::shared_ptr<LinkText> texts, const asio::any_io_executor& executor)
      : socket_(std::move(socket)), events_(std::move(events)), event_json_(event_json), texts_(std::move(texts)),
        watch_(events_.watch(executor)), ended_(executor) {}

  void start() {
    socket_->pace_reads();
    turn();
  }
  bool finished() const noexcept { return step_ == Step::finished; }
  // Ends once finished().
  LoopWake& ended() noexcept { return ended_; }

  void resume(bool ok) override {
    switch (step_) {
      case Step::waiting:
        break;
      case Step::sending:
        sending_text_.reset();
        [[fallthrough]];
      case Step::reading:
        if (!ok) {
          end();
          return;
        }
        break;
      case Step::closing:
        step_ = Step::finished;
        ended_.wake();
        return;
      case Step::finished:
        return;
    }
    turn();
  }

 private:
  enum class Step { waiting, reading, sending, closing, finished };

  void turn() {
    const bool slot_ready = watch_.ready();
    bool serve_page = socket_->readable();
    if (slot_ready && serve_page) {
      serve_page = coin_.page_first();
    } else if (!slot_ready && !serve_page) {
      step_ = Step::waiting;
      socket_->wait_readable(watch_, shared_from_this());
      return;
    }
    if (serve_page) {
      // Pings and pongs are taken below us; anything else ends the page.
      step_ = Step::reading;
      socket_->read_available(LINK_SEND_TIMEOUT, shared_from_this());
      return;
    }
    if (events_.try_changed() == SlotChange::closed) {
      end();
      return;
    }
    E record = events_.read_and_mark_seen();
    if (texts_->version != events_.seen()) {
      // The last text's room serves again once no send holds it.
      if (texts_->text.use_count() == 1)
        *texts_->text = event_json_(record);
      else
        texts_->text = std::make_shared<std::string>(event_json_(record));
      texts_->version = events_.seen();
    }
    sending_text_ = texts_->text;  // kept while this socket sends it
    step_ = Step::sending;
    socket_->send_text(*sending_text_, LINK_SEND_TIMEOUT, shared_from_this());
  }

  void end() {
    step_ = Step::closing;
    socket_->close_paced(shared_from_this());
  }

  std::shared_ptr<WsConnection> socket_;
  EventReader<E> events_;
  EventBuilder<E> event_json_;
  std::shared_ptr<LinkText> texts_;
  SlotWatch watch_;  // of events_
  LoopWake ended_;
  TurnCoin coin_;
  Step step_ = Step::waiting;
  std::shared_ptr<std::string> sending_text_;
};

template <class E>
asio::awaitable<void> link_socket(std::shared_ptr<WsConnection> socket, EventReader<E> events,
                                  EventBuilder<E> event_json, std::shared_ptr<LinkText> texts) {
  auto executor = co_await asio::this_coro::executor;
  auto task = std::make_shared<LinkSocketTask<E>>(std::move(socket), std::move(events), event_json, std::move(texts),
                                                  executor);
  task->start();
  while (!task->finished()) co_await task->ended().wait();
}

// The answer of both WebSocket routes of a link: 403 with an empty body
// unless the first Origin equals `expected_origin`, else the upgrade.
template <class E>
Reply link_socket_upgrade(std::string_view expected_origin, LinkState<E> state, const HttpRequest& request) {
  if (!origin_matches(request, expected_origin)) return reply(empty_response(http::status::forbidden));
  return accept_upgrade(WsLimits{LINK_MESSAGE_LIMIT, LINK_MESSAGE_LIMIT},
                        [events = std::move(state.events), json = state.event_json, texts = state.texts](
                            std::shared_ptr<WsConnection> socket) { return link_socket<E>(socket, events, json, texts); });
}

// The router of one link: base (the page's socket), the frame routes,
// events path (the frame's socket).
template <class E>
Router link_router(const LinkListener& link, LinkState<E> state) {
  Router router;
  router.add(Route{
      .path = link.base,
      .handler = sync_handler([state](const HttpRequest& request) {
        return link_socket_upgrade(state.parent_origin, state, request);
      }),
      .websocket = true,
  });
  router.merge(frame_routes(link.base, link.parent_origin, link.local_origin));
  router.add(Route{
      .path = link.events_path,
      .handler = sync_handler([state](const HttpRequest& request) {
        return link_socket_upgrade(state.local_origin, state, request);
      }),
      .websocket = true,
  });
  return router;
}

// Starts the link `name` (clutch, whisper or echo) on its own thread and
// appends its three fragment keys to `url`. None when the listener cannot be
// set up; the URL is then unchanged. UI thread. Destroying the handle stops
// the link.
template <class E>
std::optional<LinkHandle<E>> start_local_link(LaunchUrl& url, std::string_view name, std::string_view binding_label,
                                              E initial, EventBuilder<E> event_json) {
  auto link = open_link_listener(url, name);
  if (!link) return std::nullopt;
  auto [handle, events] = make_event_slot<E>(std::move(initial));
  const uint16_t port = link->listener.port();
  LinkState<E> state{link->parent_origin, link->local_origin, events, event_json};
  Router router = link_router(*link, state);
  ServerSetup setup{
      .listener = std::move(link->listener),
      .router = std::move(router),
      .shutdown_signal = shutdown_when_closed(std::move(events)),
  };
  spawn_server(std::move(setup));
  append_link_keys(url, name, port, link->token, binding_label);
  return std::move(handle);
}

}  // namespace vantro
