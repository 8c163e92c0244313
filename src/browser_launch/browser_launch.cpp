/*
 * Finds an installed Edge or Chrome by joining environment folders to fixed relative paths and
 * returning the first that exists as a file. Environment and file checks come in through
 * BrowserLookup, so the search itself touches neither directly.
 */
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

// Order is preference: the folder counts first, then Edge before Chrome within it, so Chrome under
// the first root wins over Edge under the second.
constexpr Candidate CANDIDATES[] = {
    {L"ProgramFiles(x86)", L"Microsoft/Edge/Application/msedge.exe"},
    {L"ProgramFiles(x86)", L"Google/Chrome/Application/chrome.exe"},
    {L"ProgramFiles", L"Microsoft/Edge/Application/msedge.exe"},
    {L"ProgramFiles", L"Google/Chrome/Application/chrome.exe"},
    {L"LOCALAPPDATA", L"Microsoft/Edge/Application/msedge.exe"},
    {L"LOCALAPPDATA", L"Google/Chrome/Application/chrome.exe"},
};

}  // namespace

BrowserLookup system_browser_lookup() {
  return BrowserLookup{
      [](const wchar_t* name) { return environment_variable(name); },
      [](const std::filesystem::path& path) {
        // The error_code overload reports an unreadable path as an error instead of throwing, and
        // that counts as no file.
        std::error_code error;
        auto status = std::filesystem::status(path, error);
        return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
      },
  };
}

std::optional<std::filesystem::path> find_browser(const BrowserLookup& lookup) {
  for (const auto& candidate : CANDIDATES) {
    auto root = lookup.env(candidate.root);
    // An unset or relative root skips just this candidate; a relative one would depend on the
    // current directory.
    if (!root || !is_absolute_path_text(*root)) continue;
    // The relative part keeps its forward slashes.
    auto path = path_from_wide(join_path_text(*root, candidate.relative));
    if (lookup.is_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser() { return find_browser(system_browser_lookup()); }

}  // namespace vantro
