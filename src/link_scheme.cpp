/*
 * Builds the open command and icon text for an executable and compares stored commands, using
 * plain string work without touching the registry.
 */
#include "link_scheme.hpp"

namespace vantro {

std::string open_command_for(std::string_view exe_path) {
  std::string command;
  command.reserve(exe_path.size() + 7);
  // The quotes keep a path with spaces, and the link itself, as one argument each.
  command.append("\"").append(exe_path).append("\" \"%1\"");
  return command;
}

std::string icon_text_for(std::string_view exe_path) {
  std::string icon;
  icon.reserve(exe_path.size() + 4);
  icon.append("\"").append(exe_path).append("\",0");
  return icon;
}

// Folds ASCII letters only, so "C:\App.exe" matches "c:\app.exe".
bool open_command_matches(std::string_view stored, std::string_view ours) noexcept {
  if (stored.size() != ours.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    char a = stored[i], b = ours[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace vantro
