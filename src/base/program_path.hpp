#pragma once

#include <filesystem>

#include "base/os_error.hpp"

namespace vantro {

// The full path of the running program's executable.
[[nodiscard]] OsResult<std::filesystem::path> program_path();

}  // namespace vantro
