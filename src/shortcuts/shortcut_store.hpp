#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "shortcuts/shortcut.hpp"

namespace vantro {

// The Clutch, Whisper and Echo bindings. The action index (0, 1, 2) addresses
// one of them; `as_array` gives them in that order.
struct StoredBindings {
  Shortcut clutch;
  Shortcut whisper;
  Shortcut echo;

  std::array<Shortcut, 3> as_array() const { return {clutch, whisper, echo}; }
  friend bool operator==(const StoredBindings&, const StoredBindings&) = default;
};

inline constexpr uint16_t KEY_F5 = 0x74;
inline constexpr uint16_t KEY_F6 = 0x75;
inline constexpr uint16_t KEY_F7 = 0x76;
inline constexpr uint16_t KEY_F8 = 0x77;
inline constexpr uint16_t KEY_F10 = 0x79;

inline constexpr uint32_t CTRL_SHIFT = MODIFIER_CTRL | MODIFIER_SHIFT;

// Ctrl+Shift+F8, Ctrl+Shift+F10, Ctrl+Shift+F7.
inline constexpr StoredBindings DEFAULT_BINDINGS{
    {KEY_F8, CTRL_SHIFT}, {KEY_F10, CTRL_SHIFT}, {KEY_F7, CTRL_SHIFT}};

// %LOCALAPPDATA%\VantroChat\shortcuts.json; the error "Windows Local App Data
// folder is unavailable" when the variable is unset or not an absolute path.
[[nodiscard]] OsResult<std::filesystem::path> shortcuts_path();

// The three bindings must be different combinations and each valid.
bool validate_shortcuts(const StoredBindings& bindings) noexcept;

// The Echo binding of a file written before Echo existed: Ctrl+Shift+F7
// unless Clutch or Whisper has it, then Ctrl+Shift+F6, or Ctrl+Shift+F5 when
// F6 is taken too.
Shortcut fill_missing_echo(const Shortcut& clutch, const Shortcut& whisper) noexcept;

// The file's read form: an object with "clutch", "whisper" and an optional
// or null "echo", or an array of three with a nullable third. A missing Echo
// is filled in; the validity rule is not applied here.
std::optional<StoredBindings> parse_shortcuts_json(std::string_view text);

// The file's exact bytes: two-space indentation, LF line ends, none after
// the last brace.
std::string serialize_shortcuts_json(const StoredBindings& bindings);

// The largest shortcuts.json that is read; a longer file counts as unreadable.
inline constexpr size_t SHORTCUTS_MAX_FILE_BYTES = 64 * 1024;

// The bindings of shortcuts.json, or DEFAULT_BINDINGS when the file is
// missing, unreadable, longer than SHORTCUTS_MAX_FILE_BYTES, malformed or
// invalid (the file is left as it is).
StoredBindings load_shortcuts();

// Writes shortcuts.json through a "shortcuts-{uuid}.tmp" file beside it,
// creating the folder first.
[[nodiscard]] OsResult<void> save_shortcuts(const StoredBindings& bindings);

// The UI thread's one copy of the saved bindings (UiState's
// saved_shortcuts): the file is read on first use only, and a successful
// save replaces the copy. UI thread only.
struct SavedShortcuts {
  StoredBindings bindings = DEFAULT_BINDINGS;
  bool loaded = false;
};

// The cached bindings, read with load_shortcuts the first time.
const StoredBindings& cached_shortcuts(SavedShortcuts& saved);
// Takes the bindings that were just saved.
void replace_cached_shortcuts(SavedShortcuts& saved, const StoredBindings& bindings);

}  // namespace vantro
