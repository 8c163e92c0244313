#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "launch/last_room.hpp"
#include "launch/launch_url.hpp"

namespace vantro {

// What to do with a launch argument or a handed-over link. The window side
// (open_launch_argument) carries it out; deciding is kept apart so that it
// can be tested without windows.
namespace launch_plan {

// No argument, or only white space: reopen the last room or ask for a link.
struct LastRoomOrJoin {};

// Open the web app now. `remembered_origin` marks a vantro:// link for the
// remembered room's own origin: its failure is only warned about, without
// switching the invite window to Join.
struct OpenWebApp {
  LaunchUrl url;
  bool remembered_origin = false;
};

// A vantro:// link for another origin: ask first. `invite` is the text
// app_link_to_invite built (the invite window parses it again), `host` the
// host text shown.
struct Confirm {
  std::string invite;
  std::string host;
};

// The link cannot be opened; show the text (and Join when nothing else is
// on screen).
struct Refuse {
  std::string text;
};

}  // namespace launch_plan

using LaunchPlan = std::variant<launch_plan::LastRoomOrJoin, launch_plan::OpenWebApp,
                                launch_plan::Confirm, launch_plan::Refuse>;

// Decides for `argument` (none when the program got none). `load_room` is
// called only for a vantro:// link that parses, to compare its origin with
// the remembered room's.
LaunchPlan plan_launch_argument(std::optional<std::string_view> argument,
                                const std::function<std::optional<LastRoom>()>& load_room);

}  // namespace vantro
