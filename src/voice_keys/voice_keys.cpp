#include "voice_keys/voice_keys.hpp"

namespace vantro {

std::optional<VoiceKeysHandle> start_voice_keys(WindowHandle, LaunchUrl&) { return std::nullopt; }

}  // namespace vantro
