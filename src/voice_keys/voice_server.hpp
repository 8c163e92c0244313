#pragma once

// The voice keys server: a loopback WebSocket server through which the page
// reads the state of the push-to-talk, mute and deafen keys and sets its
// push-to-talk key. The UI thread publishes the state into a latest-value
// slot; the page's keys come back over a channel and a window message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/key_channel.hpp"
#include "launch/launch_url.hpp"
#include "net/event_slot.hpp"
#include "net/loopback_server.hpp"

namespace vantro {

// What the page sees of the voice keys. Only the UI thread changes it.
struct VoiceKeysState {
  bool mute_registered = false;   // hot key 330 is live
  uint32_t mute_modifiers = 0;    // meaningful only while registered
  uint16_t mute_key = 0;
  bool deafen_registered = false;  // hot key 331 is live
  uint32_t deafen_modifiers = 0;
  uint16_t deafen_key = 0;
  uint16_t ptt = 0;     // the push-to-talk key; 0 = none
  uint16_t beat = 0;    // +1 with every publication of held; wraps
  uint16_t mute = 0;    // Toggle mute presses; wraps
  uint16_t deafen = 0;  // Toggle deafen presses; wraps
  uint16_t open = 0;    // requests to open the shortcut settings; wraps
  bool held = false;    // the push-to-talk key is down

  friend bool operator==(const VoiceKeysState&, const VoiceKeysState&) = default;
};

// A push-to-talk key from the page: none clears it.
using PttKeyItem = std::optional<uint16_t>;

// The compact state text sent to the page, keys in byte order.
std::string voice_state_json(const VoiceKeysState& state);

// What the page may send: {"ptt": N} or [N]; 0 clears, any other N must be
// a key that voice_key_name names.
struct VoiceClear {};
struct VoiceSetKey {
  uint16_t key;
};
struct VoiceInvalid {};
using VoiceCommand = std::variant<VoiceClear, VoiceSetKey, VoiceInvalid>;
VoiceCommand parse_voice_command(std::string_view text);

// What a running server leaves to the UI thread: the writing side of the
// state slot (dropping it stops the server) and the receiving end of the
// page's push-to-talk keys.
struct VoiceServer {
  LinkHandle<VoiceKeysState> state;
  ChannelReceiver<PttKeyItem> ptt_keys;
};

// Binds the listener, starts the server thread with `initial` in the slot
// and appends "voicePort={port}&voiceToken={token}" to the fragment. None,
// with the URL unchanged, when the listener cannot be set up. A thread that
// cannot start is fatal. UI thread.
std::optional<VoiceServer> start_voice_server(LaunchUrl& url, VoiceKeysState initial);

}  // namespace vantro
