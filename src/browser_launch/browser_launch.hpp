#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"

namespace vantro {

// The browser's program and its arguments, before they become one command
// line.
struct BrowserCommand {
  std::filesystem::path program;
  std::vector<std::wstring> arguments;
};

// What find_browser looks at, so that tests can give it an environment and a
// file system of their own.
struct BrowserLookup {
  // The value of an environment variable, none when unset.
  std::function<std::optional<std::wstring>(const wchar_t* name)> env;
  // Whether the path names an existing entry (links followed) that is not a
  // directory.
  std::function<bool(const std::filesystem::path&)> is_file;
};

// The process's own environment and file system.
BrowserLookup system_browser_lookup();

// The first browser of Edge and Chrome under %ProgramFiles(x86)%,
// %ProgramFiles% and %LOCALAPPDATA%, in that order of roots, Edge before
// Chrome under each root. A root that is unset, empty or not an absolute
// path is skipped: a relative root would make the lookup depend on the
// current directory, where anyone could plant a program of that name.
std::optional<std::filesystem::path> find_browser(const BrowserLookup& lookup);
std::optional<std::filesystem::path> find_browser();

}  // namespace vantro
