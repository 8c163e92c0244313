#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "launch/link_scheme.hpp"
#include "base/os_error.hpp"

namespace vantro {

// All of these run on the UI thread; the registry is not locked, so
// another program may change the scheme in between and the last writer wins.

// The full path of the running executable, as text (unpaired surrogates
// become U+FFFD).
[[nodiscard]] OsResult<std::string> executable_path();

// The open command for the running executable, or the error of finding
// its path.
[[nodiscard]] OsResult<std::string> link_open_command();

// Whether the stored open command (a REG_SZ default value of
// "Software\Classes\vantro\shell\open\command") names this program.
bool is_link_handler();

// Writes the scheme's four values, stopping at the first error (values
// written before it stay).
[[nodiscard]] OsResult<void> register_link_handler();

// Removes the scheme's whole key tree; a missing key is success.
[[nodiscard]] OsResult<void> unregister_link_handler();

// Writes a REG_SZ value below HKEY_CURRENT_USER, creating the key; no value
// name means the key's default value.
[[nodiscard]] OsResult<void> write_registry_string(std::string_view key_path,
                                                   std::optional<std::string_view> value_name,
                                                   std::string_view data);

// toggle_link_handler, the click on the link checkbox, is declared with the
// main window's other handlers (ui_handlers_win.hpp).

}  // namespace vantro
