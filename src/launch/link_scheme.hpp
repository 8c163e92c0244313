#pragma once

#include <string>
#include <string_view>

namespace vantro {

// The per-user registration of the vantro:// scheme, below HKEY_CURRENT_USER.
inline constexpr std::string_view LINK_SCHEME_KEY = "Software\\Classes\\vantro";
inline constexpr std::string_view LINK_SCHEME_DESCRIPTION = "URL:VantroChat invite";
inline constexpr std::string_view LINK_SETTING_FAILED = "Windows could not change the link setting.";

// "\"{exe}\" \"%1\"": how Windows is told to start the program for a link.
std::string open_command_for(std::string_view exe_path);
// "\"{exe}\",0": the scheme's icon, the first icon of the executable.
std::string icon_text_for(std::string_view exe_path);
// Whether a stored open command names this program: same length and equal
// ignoring ASCII case, so a drive letter written in the other case matches.
bool open_command_matches(std::string_view stored, std::string_view ours) noexcept;

}  // namespace vantro
