#include "launch/launch_argument.hpp"

#include "launch/invite.hpp"
#include "url/unicode.hpp"

namespace vantro {

LaunchPlan plan_launch_argument(std::optional<std::string_view> argument,
                                const std::function<std::optional<LastRoom>()>& load_room) {
  if (!argument) return launch_plan::LastRoomOrJoin{};
  const std::string_view text = trim_white_space(*argument);
  if (is_app_link(text)) {
    auto invite = app_link_to_invite(text);
    if (!invite) return launch_plan::Refuse{std::string(INVITE_APP_LINK_INVALID)};
    auto url = parse_invite_link(*invite);
    if (!url) return launch_plan::Refuse{std::move(url).error()};
    // Loaded only after both parses succeed, so a bad link costs no file read.
    const auto room = load_room();
    // Scheme and port count too: another port on the remembered host still leads to Confirm.
    if (room && !room->signed_out && room->origin == url->origin()) {
      return launch_plan::OpenWebApp{std::move(url).value(), true};
    }
    std::string host = invite_host_text(*url);
    return launch_plan::Confirm{std::move(*invite), std::move(host)};
  }
  if (text.empty()) return launch_plan::LastRoomOrJoin{};
  auto url = parse_invite_link(text);
  if (!url) return launch_plan::Refuse{std::move(url).error()};
  return launch_plan::OpenWebApp{std::move(url).value(), false};
}

}  // namespace vantro
