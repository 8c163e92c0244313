#include "launch/link_scheme.hpp"

#include "launch/invite.hpp"

namespace vantro {

std::string open_command_for(std::string_view exe_path) {
  std::string command;
  // Seven is the number of bytes put around the path: one quote before it and six characters
  // after.
  command.reserve(exe_path.size() + 7);
  command.append("\"").append(exe_path).append("\" \"%1\"");
  return command;
}

std::string icon_text_for(std::string_view exe_path) {
  std::string icon;
  icon.reserve(exe_path.size() + 4);
  icon.append("\"").append(exe_path).append("\",0");
  return icon;
}

bool open_command_matches(std::string_view stored, std::string_view ours) noexcept {
  return equals_ignoring_ascii_case(stored, ours);
}

}  // namespace vantro
