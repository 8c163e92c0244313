#pragma once

// Win32 only. Another process's command line, for telling the browsers
// started on the program's own profile from the user's.

#include <cstdint>
#include <optional>
#include <string>

namespace vantro {

// The command line as UTF-8 (unpaired surrogates as U+FFFD): read as the
// browser search of the metrics sampler reads it, and where the system has
// no such query (Wine), from the process's own parameter block. None when
// the process cannot be opened or read.
std::optional<std::string> process_command_line(std::uint32_t pid);

}  // namespace vantro
