#include "base/environment.hpp"

#include "base/utf.hpp"

namespace vantro {
namespace {

bool is_windows_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) noexcept { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::optional<std::filesystem::path> environment_path(const wchar_t* name) {
  auto value = environment_variable(name);
  if (!value) return std::nullopt;
  return path_from_wide(*value);
}

bool is_absolute_windows_path_text(std::wstring_view path) noexcept {
  // Keeps the three index reads below in range, and refuses "C:" and a bare pair of separators.
  if (path.size() < 3) return false;
  if (is_drive_letter(path[0]) && path[1] == L':' && is_windows_separator(path[2])) return true;
  return is_windows_separator(path[0]) && is_windows_separator(path[1]);
}

bool is_absolute_path_text(std::wstring_view path) noexcept {
#ifdef _WIN32
  return is_absolute_windows_path_text(path);
#else
  return !path.empty() && path[0] == L'/';
#endif
}

bool is_absolute_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return is_absolute_windows_path_text(path.native());
#else
  return !path.empty() && path.native()[0] == '/';
#endif
}

std::wstring join_path_text(std::wstring_view base, std::wstring_view relative) {
  std::wstring joined(base);
#ifdef _WIN32
  // The empty test comes first because back() on an empty string is undefined.
  if (!joined.empty() && !is_windows_separator(joined.back())) joined.push_back(L'\\');
#else
  if (!joined.empty() && joined.back() != L'/') joined.push_back(L'/');
#endif
  joined.append(relative);
  return joined;
}

std::filesystem::path join_path(const std::filesystem::path& base, std::wstring_view relative) {
#ifdef _WIN32
  return std::filesystem::path(join_path_text(base.native(), relative));
#else
  return base / wide_to_utf8(relative);
#endif
}

OsResult<std::filesystem::path> data_folder_path() {
  auto base = environment_path(L"LOCALAPPDATA");
  if (!base) return OsError::make(ErrorKind::not_found, "LOCALAPPDATA is not set");
  // A relative value would make the data folder depend on the process's current directory.
  if (!is_absolute_path(*base)) {
    return OsError::make(ErrorKind::invalid_input, "LOCALAPPDATA is not an absolute path");
  }
  return join_path(*base, L"VantroChat");
}

std::filesystem::path path_from_wide(const std::wstring& text) {
#ifdef _WIN32
  return std::filesystem::path(text);
#else
  return std::filesystem::path(wide_to_utf8(text));
#endif
}

std::string path_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  return wide_to_utf8(path.native());
#else
  return path.native();
#endif
}

}  // namespace vantro
