#pragma once

// The invite window's pages as data: which page shows, where its controls
// sit, which texts they carry, in which order they are made and what Enter
// and Escape do. Platform-free; the Win32 side (invite_window_win.cpp)
// creates, paints and acts on what these answer.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "launch/last_room.hpp"

namespace vantro {

// The join page; signed_out adds the line "You signed out." at the top.
struct InviteJoin {
  bool signed_out = false;
};
// A vantro:// link asked to open a room: the HTTPS invite it converts to and
// the host text shown ("{host}" or "{host}:{port}").
struct InviteConfirm {
  std::string invite;
  std::string host;
};
// The remembered room's host did not answer.
struct InviteRetry {
  LastRoom room;
};
// Held as an optional value: none means the window is hidden.
using InviteMode = std::variant<InviteJoin, InviteConfirm, InviteRetry>;

// The address the join page's link box starts with, selected.
inline constexpr std::string_view DEFAULT_WEB_APP_ADDRESS = "https://app.vantrochat.io/";

inline constexpr int INVITE_CLIENT_WIDTH = 480;

// Client pixels, right and bottom exclusive.
struct InviteRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const InviteRect&) const = default;
};

struct InviteLayout {
  std::optional<InviteRect> link_box;
  std::optional<InviteRect> primary;    // ID_PRIMARY_BUTTON
  std::optional<InviteRect> secondary;  // ID_SECONDARY_BUTTON
  std::optional<InviteRect> checkbox;   // ID_LINK_CHECKBOX
  int client_height = 200;
};

// `installed_copy`: the setup's uninstaller lies beside the program, whose
// setup registers the link scheme, so the join page offers no checkbox.
InviteLayout invite_layout(const std::optional<InviteMode>& mode, bool installed_copy);

// The link box: the layout's frame inset by 12 left and right, 10 top and
// bottom (the frame itself is painted around it).
InviteRect link_edit_rect(const InviteRect& frame);

// The ids of the buttons in their creation order, which after the link box
// is also the Tab order.
std::vector<int> invite_button_order(const std::optional<InviteMode>& mode, const InviteLayout& layout);

// The control that gets the focus when the page comes up, given which
// controls exist; none leaves the focus alone.
std::optional<int> invite_focus_target(const std::optional<InviteMode>& mode, const std::vector<int>& existing);

// The text of control `id` on the page; empty where the page has none.
std::string_view invite_control_text_for(const std::optional<InviteMode>& mode, int id);

// What Enter does, given the button that has the focus (if any): the
// command of a button to send to the window, or cancelling the invite.
struct InviteKeyAction {
  enum Kind { nothing, command, cancel } kind = nothing;
  int id = 0;  // for command
  bool operator==(const InviteKeyAction&) const = default;
};
InviteKeyAction invite_enter_action(const std::optional<InviteMode>& mode, std::optional<int> focused);
// Escape cancels only on the confirm page.
InviteKeyAction invite_escape_action(const std::optional<InviteMode>& mode);

}  // namespace vantro
