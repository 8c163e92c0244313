#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantro {

// An environment variable of the process, none when unset (an empty value
// is present and empty).
std::optional<std::wstring> environment_variable(const wchar_t* name);

// The same value as a path.
std::optional<std::filesystem::path> environment_path(const wchar_t* name);

}  // namespace vantro
