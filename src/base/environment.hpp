#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace vantro {

// An environment variable of the process, none when unset (an empty value
// is present and empty).
std::optional<std::wstring> environment_variable(const wchar_t* name);

// The same value as a path.
std::optional<std::filesystem::path> environment_path(const wchar_t* name);

// Whether the text is an absolute Windows path: a drive letter, a colon and
// a separator, or a UNC or device path (two leading separators, as in
// "\\server\share" and "\\?\C:\"). "C:x" and "\x" depend on the current
// drive or folder and are not absolute.
bool is_absolute_windows_path_text(std::wstring_view path) noexcept;

// Whether the text is an absolute path of this platform: the Windows rule
// on Windows, a leading "/" elsewhere. The stores and the browser lookup
// use this rather than std::filesystem, whose MinGW build takes UNC and
// device paths for relative ones.
bool is_absolute_path_text(std::wstring_view path) noexcept;
bool is_absolute_path(const std::filesystem::path& path);

// `base`, a separator unless `base` is empty or already ends in one ("\"
// or "/" on Windows, "/" elsewhere), and `relative` as it is. Joined as
// text because MinGW's path operator mishandles UNC and device roots.
std::wstring join_path_text(std::wstring_view base, std::wstring_view relative);
std::filesystem::path join_path(const std::filesystem::path& base, std::wstring_view relative);

// The path of a wide text (UTF-8 on Linux).
std::filesystem::path path_from_wide(const std::wstring& text);

// A path as UTF-8 text; on Windows unpaired surrogates become U+FFFD.
std::string path_utf8(const std::filesystem::path& path);

// The program's data folder, "%LOCALAPPDATA%\VantroChat" (not created
// here): a not-found error when LOCALAPPDATA is unset, invalid-input when
// it is not an absolute path (an empty value included).
[[nodiscard]] OsResult<std::filesystem::path> data_folder_path();

}  // namespace vantro
