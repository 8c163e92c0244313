#include "base/command_line.hpp"

namespace vantro {

void append_windows_argument(std::wstring& line, std::wstring_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      line.push_back(c);
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote must be doubled, then the quote escaped.
      line.append(backslashes + 1, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  if (quote) {
    // Trailing backslashes would otherwise escape the closing quote.
    line.append(backslashes, L'\\');
    line.push_back(L'"');
  }
}

std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  std::wstring line;
  append_windows_argument(line, program);
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    append_windows_argument(line, argument);
  }
  return line;
}

}  // namespace vantro
