/*
 * Serves the voice key state over loopback WebSockets and takes push-to-talk keys back.
 * start_voice_server sets up two socket routes and the frame routes under a path with a fresh
 * token, then gives the UI thread the writing end of the state slot and the receiving end of the
 * key channel. Each socket runs send_states and read_commands side by side and ends when either
 * does. Closing the slot shuts the server down.
 */
#include "voice_keys/voice_server.hpp"

#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/json_strict.hpp"
#include "base/page_counts.hpp"
#include "base/ui_ids.hpp"
#include "base/uuid.hpp"
#include "local_link/frame_page.hpp"
#include "local_link/local_link.hpp"
#include "shortcuts/shortcut.hpp"
#include "voice_keys/voice_prefs.hpp"

namespace vantro {
namespace {

// The route state; every request works on its own copy. `state` is never
// advanced itself: each socket takes its own reader from it.
struct VoiceRouteState {
  ChannelSender<PttKeyItem> ptt_keys;
  // web_origin is the launch URL's origin, local_origin this server's own; the two socket routes
  // differ in which one they demand.
  std::string web_origin;
  std::string local_origin;
  EventReader<VoiceKeysState> state;
};

// Adds the quotes and the escapes, which the key named by a single backslash needs: its text
// becomes two backslashes in quotes.
std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

std::string nullable_label(bool registered, uint32_t modifiers, uint16_t key) {
  // The stored combination may be one that failed to register, so the flag decides and not the
  // values.
  return registered ? json_text(shortcut_label(modifiers, key)) : "null";
}

// Sends the current state at once, then the latest state after each
// publication, until the slot closes or a send fails or takes too long.
asio::awaitable<void> send_states(std::shared_ptr<WsConnection> socket, EventReader<VoiceKeysState> events) {
  // The first pass does not wait, so a new socket gets the state even if nothing is published
  // later.
  bool first = true;
  for (;;) {
    if (!first && co_await events.changed() == SlotChange::closed) break;
    first = false;
    // On the first pass this is the one check that can end the loop before a read, as changed()
    // was not awaited.
    if (events.slot()->version() & 1) break;
    // Publications made during a slow send merge into one, because the next read takes just the
    // latest state.
    const VoiceKeysState state = events.read_and_mark_seen();
    const std::string text = voice_state_json(state);
    if (!co_await socket->send_text(text, LINK_SEND_TIMEOUT)) break;
  }
  socket->close();
}

// Forwards the page's push-to-talk keys to the UI thread until the page
// sends anything else, the connection ends or the UI side is gone.
asio::awaitable<void> read_commands(std::shared_ptr<WsConnection> socket, ChannelSender<PttKeyItem> ptt_keys) {
  for (;;) {
    auto message = co_await socket->read_message();
    if (!message || !socket->got_text()) break;
    const VoiceCommand command = parse_voice_command(*message);
    // Stays empty for VoiceClear; an empty item is the request to clear the key.
    PttKeyItem item;
    if (const auto* set = std::get_if<VoiceSetKey>(&command))
      item = set->key;
    else if (!std::holds_alternative<VoiceClear>(command))
      break;
    // Queued before the window message is posted, so the UI thread finds the key when the message
    // arrives.
    if (!ptt_keys.send(item)) break;
    (void)post_to_main_window(WM_APP_VOICE_COMMAND);
  }
  socket->close();
}

asio::awaitable<void> voice_socket(std::shared_ptr<WsConnection> socket, VoiceRouteState state) {
  using namespace asio::experimental::awaitable_operators;
  // Released however the task ends, also when the runtime drops it.
  VoiceSocketGuard guard = count_voice_socket();
  // Both sides are named first: see run_blocking on GCC 12 and temporaries.
  auto page_side = read_commands(socket, state.ptt_keys);
  auto slot_side = send_states(socket, state.state);
  try {
    // The first side to return cancels the other, so neither an ended connection nor a closed slot
    // leaves a coroutine waiting.
    co_await (std::move(page_side) || std::move(slot_side));
  } catch (const boost::system::system_error&) {
    // The cancelled side of the race.
  }
  socket->close();
  release_voice_socket(guard);
}

Reply voice_socket_upgrade(const HttpRequest& request, const VoiceRouteState& state, std::string_view expected) {
  // Browsers let a page of any origin try a WebSocket to loopback, so the origin is compared
  // before the upgrade and a mismatch gets 403.
  if (!origin_matches(request, expected)) return reply(empty_response(http::status::forbidden));
  // The state is copied into the callback, since the socket's work goes on after this call and its
  // reference have ended.
  return accept_upgrade(WsLimits{LINK_MESSAGE_LIMIT, LINK_MESSAGE_LIMIT},
                        [state](std::shared_ptr<WsConnection> socket) { return voice_socket(socket, state); });
}

}  // namespace

std::string voice_state_json(const VoiceKeysState& state) {
  std::string text;
  text.reserve(160);
  text.append("{\"beat\":").append(std::to_string(state.beat));
  text.append(",\"deafen\":").append(std::to_string(state.deafen));
  text.append(",\"deafenLabel\":")
      .append(nullable_label(state.deafen_registered, state.deafen_modifiers, state.deafen_key));
  text.append(",\"held\":").append(state.held ? "true" : "false");
  text.append(",\"mute\":").append(std::to_string(state.mute));
  text.append(",\"muteLabel\":").append(nullable_label(state.mute_registered, state.mute_modifiers, state.mute_key));
  text.append(",\"open\":").append(std::to_string(state.open));
  text.append(",\"ptt\":").append(state.ptt == 0 ? "null" : std::to_string(state.ptt));
  auto name = state.ptt == 0 ? std::nullopt : voice_key_name(state.ptt);
  text.append(",\"pttLabel\":").append(name ? json_text(*name) : "null");
  text.append("}");
  return text;
}

VoiceCommand parse_voice_command(std::string_view text) {
  auto document = parse_json_members(text);
  if (!document) return VoiceInvalid{};
  const nlohmann::ordered_json* value = nullptr;
  if (document->is_object) {
    if (document->members.size() != 1 || document->members[0].name != "ptt") return VoiceInvalid{};
    value = &document->members[0].value;
  } else if (document->value.is_array() && document->value.size() == 1) {
    value = &document->value[0];
  } else {
    return VoiceInvalid{};
  }
  auto key = json_exact_uint(*value, 0xFFFF);
  if (!key) return VoiceInvalid{};
  // Tested before the name, because 0 names no key. {"ptt":32} sets Space, [0] clears, and [123]
  // is invalid, as 123 is F12.
  if (*key == 0) return VoiceClear{};
  const auto code = static_cast<uint16_t>(*key);
  if (!voice_key_name(code)) return VoiceInvalid{};
  return VoiceSetKey{code};
}

std::optional<VoiceServer> start_voice_server(LaunchUrl& url, VoiceKeysState initial) {
  auto listener = open_loopback_listener();
  if (!listener) return std::nullopt;
  // Read now, as the listener is moved into the setup below.
  const uint16_t port = listener->port();
  const std::string token = new_uuid_v4();
  const std::string base = "/voice/" + token;
  const std::string web_origin(url.origin());
  const std::string local_origin = "http://127.0.0.1:" + std::to_string(port);

  auto [handle, events] = make_event_slot<VoiceKeysState>(initial);
  auto [sender, receiver] = make_channel<PttKeyItem>();
  // events is copied here and moved into the shutdown signal later, so the sockets and the
  // shutdown watch the same slot.
  VoiceRouteState state{std::move(sender), web_origin, local_origin, events};

  Router router;
  router.add(Route{
      .path = base,
      .handler = sync_handler([state](const HttpRequest& request) {
        return voice_socket_upgrade(request, state, state.web_origin);
      }),
      .websocket = true,
  });
  router.merge(frame_routes(base, web_origin, local_origin));
  router.add(Route{
      .path = base + "/events",
      .handler = sync_handler([state](const HttpRequest& request) {
        return voice_socket_upgrade(request, state, state.local_origin);
      }),
      .websocket = true,
  });
  ServerSetup setup{
      .listener = std::move(listener).value(),
      .router = std::move(router),
      .shutdown_signal = shutdown_when_closed(std::move(events)),
  };
  spawn_server(std::move(setup));
  // The page learns the port and token from the fragment. This comes after the one early return,
  // which therefore leaves the URL unchanged.
  append_fragment_keys(url, "voicePort=" + std::to_string(port) + "&voiceToken=" + token);
  return VoiceServer{std::move(handle), std::move(receiver)};
}

}  // namespace vantro
