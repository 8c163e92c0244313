#include "browser_launch/browser_launch.hpp"

#include <system_error>

#include "base/environment.hpp"
#include "base/utf.hpp"

namespace vantro {
namespace {

struct Candidate {
  const wchar_t* root;
  const wchar_t* relative;
};

constexpr Candidate CANDIDATES[] = {
    {L"ProgramFiles(x86)", L"Microsoft/Edge/Application/msedge.exe"},
    {L"ProgramFiles(x86)", L"Google/Chrome/Application/chrome.exe"},
    {L"ProgramFiles", L"Microsoft/Edge/Application/msedge.exe"},
    {L"ProgramFiles", L"Google/Chrome/Application/chrome.exe"},
    {L"LOCALAPPDATA", L"Microsoft/Edge/Application/msedge.exe"},
    {L"LOCALAPPDATA", L"Google/Chrome/Application/chrome.exe"},
};

[[maybe_unused]] bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool is_absolute_path_text(std::wstring_view path) {
#ifdef _WIN32
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && is_separator(path[2]))
    return true;
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]);
#else
  return !path.empty() && path[0] == L'/';
#endif
}

std::wstring join_path_text(std::wstring_view base, std::wstring_view relative) {
  std::wstring joined(base);
#ifdef _WIN32
  if (!joined.empty() && !is_separator(joined.back())) joined.push_back(L'\\');
#else
  if (!joined.empty() && joined.back() != L'/') joined.push_back(L'/');
#endif
  joined.append(relative);
  return joined;
}

std::filesystem::path path_from_wide(const std::wstring& text) {
#ifdef _WIN32
  return std::filesystem::path(text);
#else
  return std::filesystem::path(wide_to_utf8(text));
#endif
}

BrowserLookup system_browser_lookup() {
  return BrowserLookup{
      [](const wchar_t* name) { return environment_variable(name); },
      [](const std::filesystem::path& path) {
        std::error_code error;
        auto status = std::filesystem::status(path, error);
        return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
      },
  };
}

std::optional<std::filesystem::path> find_browser(const BrowserLookup& lookup) {
  for (const auto& candidate : CANDIDATES) {
    auto root = lookup.env(candidate.root);
    if (!root || !is_absolute_path_text(*root)) continue;
    // The relative part keeps its forward slashes.
    auto path = path_from_wide(join_path_text(*root, candidate.relative));
    if (lookup.is_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser() { return find_browser(system_browser_lookup()); }

}  // namespace vantro
