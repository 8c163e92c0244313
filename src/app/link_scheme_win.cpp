/*
 * Makes the running program the current user's handler for the link scheme, or takes that role
 * away, through keys below HKEY_CURRENT_USER. Registration and the later check build the open
 * command from the same executable path, so a copy that was moved no longer matches what it once
 * wrote. No result is kept in memory: the toggle reads the registry, changes it and has the
 * checkbox repainted, which reads it again.
 */
#include "app/link_scheme_win.hpp"

#include <vector>

#include "app/ui_draw_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/program_path.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

// Closes the key on every way out. Copying is forbidden because two owners would close the same
// handle twice.
struct RegistryKey {
  HKEY key = nullptr;
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

constexpr std::string_view COMMAND_SUBKEY = "\\shell\\open\\command";
constexpr std::string_view ICON_SUBKEY = "\\DefaultIcon";

// The full path of the running executable, as text (unpaired surrogates
// become U+FFFD).
OsResult<std::string> executable_path() {
  auto path = program_path();
  if (!path) return std::move(path).error();
  return wide_to_utf8(path->native());
}

std::string joined(std::string_view a, std::string_view b) {
  std::string text(a);
  text.append(b);
  return text;
}

}  // namespace

OsResult<std::string> link_open_command() {
  auto path = executable_path();
  if (!path) return std::move(path).error();
  return open_command_for(*path);
}

// False for a missing value, a value of another type, one too long for the buffer or a command
// naming another program; the caller cannot tell these apart.
bool is_link_handler() {
  const std::wstring subkey = utf8_to_wide(joined(LINK_SCHEME_KEY, COMMAND_SUBKEY));
  wchar_t buffer[1024] = {};
  // In bytes, not characters: 2048 for the 1024 units. A longer value makes the call fail with
  // ERROR_MORE_DATA.
  DWORD size = sizeof buffer;
  // RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value and expands it, so a
  // command an installer wrote with %variables% still counts as ours.
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return false;
  size_t units = 0;
  while (units < 1024 && buffer[units] != L'\0') ++units;
  const std::string stored = wide_to_utf8(std::wstring_view(buffer, units));
  auto ours = link_open_command();
  if (!ours) return false;
  return open_command_matches(stored, *ours);
}

OsResult<void> write_registry_string(std::string_view key_path,
                                     std::optional<std::string_view> value_name,
                                     std::string_view data) {
  const std::wstring path = utf8_to_wide(key_path);
  RegistryKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key.key, nullptr);
  if (status != ERROR_SUCCESS) {
    // After a failure the handle's content is not to be relied on, so the destructor is kept from
    // closing it.
    key.key = nullptr;
    return OsError::from_code(static_cast<int>(status));
  }
  const std::wstring name = value_name ? utf8_to_wide(*value_name) : std::wstring();
  const std::wstring text = utf8_to_wide(data);
  // The size is in bytes and includes the terminator, as REG_SZ demands: an empty text is stored
  // as 2 bytes, four characters as 10.
  status = RegSetValueExW(key.key, value_name ? name.c_str() : nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return OsError::from_code(static_cast<int>(status));
  return Ok{};
}

OsResult<void> register_link_handler() {
  auto path = executable_path();
  if (!path) return std::move(path).error();
  if (auto done = write_registry_string(LINK_SCHEME_KEY, std::nullopt, LINK_SCHEME_DESCRIPTION); !done)
    return done;
  // Windows treats a class key as a URL scheme only when this value exists; its data may be empty.
  if (auto done = write_registry_string(LINK_SCHEME_KEY, "URL Protocol", ""); !done) return done;
  if (auto done = write_registry_string(joined(LINK_SCHEME_KEY, ICON_SUBKEY), std::nullopt,
                                        icon_text_for(*path));
      !done)
    return done;
  // Written last, and it is the one value is_link_handler reads: a first registration that stops
  // earlier is not reported as done.
  return write_registry_string(joined(LINK_SCHEME_KEY, COMMAND_SUBKEY), std::nullopt,
                               open_command_for(*path));
}

OsResult<void> unregister_link_handler() {
  const std::wstring root = utf8_to_wide(LINK_SCHEME_KEY);
  // Deletes the key with everything below it, whoever wrote it. The toggle gets here only after
  // is_link_handler has found this program's command.
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return Ok{};
  return OsError::from_code(static_cast<int>(status));
}

void toggle_link_handler(UiState&, HWND hwnd) {
  // The registry is the only record of the state: ask it, not the checkbox.
  auto changed = is_link_handler() ? unregister_link_handler() : register_link_handler();
  if (!changed) show_warning(hwnd, LINK_SETTING_FAILED);
  // Repainted after a failure as well, so the tick shows what the registry really holds. Pages
  // without the checkbox give null here.
  if (HWND checkbox = GetDlgItem(hwnd, ID_LINK_CHECKBOX)) InvalidateRect(checkbox, nullptr, FALSE);
}

}  // namespace vantro
