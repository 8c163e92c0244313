#pragma once

// The user's push-to-talk key and the combinations of the Toggle mute and
// Toggle deafen hot keys, kept in voice-keys.json in the data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "shortcuts/shortcut.hpp"

namespace vantro {

struct VoicePrefs {
  // The push-to-talk key. In a record that validate_voice_prefs accepts (so
  // in every one load_voice_prefs gives) a present value is a key that
  // voice_key_name names; parse_voice_prefs_json alone passes any code.
  std::optional<uint16_t> ptt;
  Shortcut mute;
  Shortcut deafen;

  friend bool operator==(const VoicePrefs&, const VoicePrefs&) = default;
};

inline constexpr Shortcut DEFAULT_MUTE{0x74, MODIFIER_CTRL | MODIFIER_SHIFT};    // Ctrl+Shift+F5
inline constexpr Shortcut DEFAULT_DEAFEN{0x73, MODIFIER_CTRL | MODIFIER_SHIFT};  // Ctrl+Shift+F4
inline const VoicePrefs DEFAULT_VOICE_PREFS{std::nullopt, DEFAULT_MUTE, DEFAULT_DEAFEN};

// The file is small; anything longer is not ours and is not read further.
inline constexpr size_t VOICE_PREFS_READ_LIMIT = 64 * 1024;

// The name of a key that may serve as push-to-talk key ("Space", "Mouse 4",
// "Num 3", "Left Ctrl"), or none. Not the table of shortcut_key_name: mouse
// buttons and the single modifier keys are here, the arrows are not. Pure;
// any thread.
std::optional<std::string> voice_key_name(uint16_t code);

// %LOCALAPPDATA%\VantroChat\voice-keys.json; the error "Local App Data is
// unavailable" when the variable is unset or not an absolute path.
[[nodiscard]] OsResult<std::filesystem::path> voice_prefs_path();

// A named push-to-talk key or none, two valid combinations, and mute and
// deafen not the same combination.
bool validate_voice_prefs(const VoicePrefs& prefs) noexcept;

// The file's read form: an object with an optional or null "ptt" and the
// required "mute" and "deafen" (other members skipped, none named twice), or
// the array [ptt, mute, deafen]. The validity rule is not applied here: a
// "ptt" of 7, which voice_key_name does not name, is read as it is.
std::optional<VoicePrefs> parse_voice_prefs_json(std::string_view text);

// The file's exact bytes: members ptt, mute, deafen, two-space indentation,
// LF line ends, none after the last brace.
std::string serialize_voice_prefs_json(const VoicePrefs& prefs);

// The record of voice-keys.json, or the defaults when the file is missing,
// too long, unreadable, malformed or invalid (the file is left as it is).
// UI thread.
VoicePrefs load_voice_prefs();

// Writes the whole record through a "voice-keys-{uuid}.tmp" file beside the
// target, creating the folder first. UI thread.
[[nodiscard]] OsResult<void> save_voice_prefs(const VoicePrefs& prefs);

}  // namespace vantro
