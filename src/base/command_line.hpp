#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantro {

// Appends one argument to a Windows command line the way the C runtime's
// parser reads it back: wrapped in quotes when it holds a space or tab or is
// empty; a quote becomes \" and the backslashes before a quote (or before
// the closing quote) are doubled. Other backslashes stay as they are.
void append_windows_argument(std::wstring& line, std::wstring_view argument);

// The program path and the arguments as one command line, separated by
// single spaces, each part quoted as above.
std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace vantro
