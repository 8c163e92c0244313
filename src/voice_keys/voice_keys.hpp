#pragma once

#include <optional>

#include "shortcuts/hot_key.hpp"
#include "shortcuts/hot_key_api.hpp"
#include "launch/launch_url.hpp"

namespace vantro {

// The voice keys of a session: the mute and deafen hot keys and the voice
// keys server's state slot. Dropping it unregisters the keys and stops the
// server. UI thread only.
struct VoiceKeysHandle {
  VoiceKeysHandle() = default;
  VoiceKeysHandle(VoiceKeysHandle&&) noexcept = default;
  VoiceKeysHandle& operator=(VoiceKeysHandle&&) noexcept = default;
  VoiceKeysHandle(const VoiceKeysHandle&) = delete;
  VoiceKeysHandle& operator=(const VoiceKeysHandle&) = delete;

  std::optional<HotKeyRegistration> mute;
  std::optional<HotKeyRegistration> deafen;
};

// Registers the voice keys, starts the voice keys server and appends
// "voicePort=…&voiceToken=…" to the fragment. The server is not part of
// this build yet: nothing starts, the URL is unchanged and the result is
// none. UI thread.
std::optional<VoiceKeysHandle> start_voice_keys(WindowHandle main_window, LaunchUrl& url);

}  // namespace vantro
