#pragma once

// A key-binding command from the page, as the account link parsed it, and
// its trip to the UI thread: the account link queues a KeyRequest on the
// channel published with the main window, posts WM_APP_KEY_COMMAND and
// waits for the one-shot reply; the UI thread answers each request once.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/key_channel.hpp"
#include "base/one_shot.hpp"

namespace vantro {

struct KeyCommandRead {
  bool operator==(const KeyCommandRead&) const = default;
};
struct KeyCommandSet {
  std::string action;
  uint16_t key = 0;
  uint32_t modifiers = 0;
  bool operator==(const KeyCommandSet&) const = default;
};
struct KeyCommandRestore {
  bool operator==(const KeyCommandRestore&) const = default;
};
using KeyCommand = std::variant<KeyCommandRead, KeyCommandSet, KeyCommandRestore>;

// The UI thread's answer: the snapshot object of the five bindings and the
// notice, or an error text.
struct KeyReply {
  std::optional<nlohmann::ordered_json> snapshot;
  std::string error;  // used when there is no snapshot

  static KeyReply success(nlohmann::ordered_json snapshot) { return {std::move(snapshot), {}}; }
  static KeyReply failure(std::string text) { return {std::nullopt, std::move(text)}; }
};

struct KeyRequest {
  KeyCommand command;
  OneShotSender<KeyReply> reply;
};

using KeyRequestSender = ChannelSender<KeyRequest>;
using KeyRequestReceiver = ChannelReceiver<KeyRequest>;

// Queues a request on the channel published with the main window. False
// (the request dropped, its reply settled empty) while none is published or
// when the UI side is gone. Any thread.
bool queue_key_request(KeyRequest request);

// The start-up publishes the channel's sending end once, with the main
// window; tests set their own. Set before the servers start.
void set_key_request_queue(std::optional<KeyRequestSender> sender);

}  // namespace vantro
