/*
 * Derives an invite page's geometry, button order, first focus, texts and key actions from its
 * mode. invite_layout comes first, as invite_button_order lists only buttons whose rectangle it
 * has set. The functions keep no state, and without a mode they give no controls, focus, text or
 * action.
 */
#include "app/invite_layout.hpp"

#include <algorithm>

#include "base/ui_ids.hpp"

namespace vantro {
namespace {

bool is_join(const std::optional<InviteMode>& mode) { return mode && std::holds_alternative<InviteJoin>(*mode); }
bool is_confirm(const std::optional<InviteMode>& mode) {
  return mode && std::holds_alternative<InviteConfirm>(*mode);
}
bool is_retry(const std::optional<InviteMode>& mode) { return mode && std::holds_alternative<InviteRetry>(*mode); }

}  // namespace

InviteLayout invite_layout(const std::optional<InviteMode>& mode, bool installed_copy) {
  InviteLayout layout;
  if (!mode) return layout;
  if (const auto* join = std::get_if<InviteJoin>(&*mode)) {
    // The signed-out line pushes the whole page down by 28: an installed copy gets a client height
    // of 400 instead of 372, any other 432 instead of 404.
    const int d = join->signed_out ? 28 : 0;
    layout.link_box = InviteRect{32, 196 + d, 448, 236 + d};
    layout.primary = InviteRect{32, 252 + d, 448, 292 + d};
    if (installed_copy) {
      layout.client_height = 372 + d;
    } else {
      layout.checkbox = InviteRect{32, 356 + d, 448, 380 + d};
      layout.client_height = 404 + d;
    }
  } else if (std::holds_alternative<InviteRetry>(*mode)) {
    layout.link_box = InviteRect{32, 248, 448, 288};
    layout.primary = InviteRect{32, 164, 448, 204};
    layout.secondary = InviteRect{32, 304, 448, 344};
    layout.client_height = 404;
  } else {
    // Two buttons of 202 pixels with 12 between them, leaving 32 at either side of the 480 pixel
    // client width.
    layout.primary = InviteRect{246, 188, 448, 228};
    layout.secondary = InviteRect{32, 188, 234, 228};
    layout.client_height = 260;
  }
  return layout;
}

InviteRect link_edit_rect(const InviteRect& frame) {
  // The join page's frame 32, 196, 448, 236 gives 44, 206, 436, 226, an edit control of 392 by 20.
  return InviteRect{frame.left + 12, frame.top + 10, frame.right - 12, frame.bottom - 10};
}

std::vector<int> invite_button_order(const std::optional<InviteMode>& mode, const InviteLayout& layout) {
  std::vector<int> order;
  if (is_confirm(mode)) {
    // "Cancel" comes first so that it also comes first for Tab.
    if (layout.secondary) order.push_back(ID_SECONDARY_BUTTON);
    if (layout.primary) order.push_back(ID_PRIMARY_BUTTON);
  } else {
    if (layout.primary) order.push_back(ID_PRIMARY_BUTTON);
    if (is_retry(mode) && layout.secondary) order.push_back(ID_SECONDARY_BUTTON);
  }
  if (layout.checkbox) order.push_back(ID_LINK_CHECKBOX);
  return order;
}

std::optional<int> invite_focus_target(const std::optional<InviteMode>& mode, const std::vector<int>& existing) {
  if (!mode) return std::nullopt;
  auto has = [&](int id) { return std::find(existing.begin(), existing.end(), id) != existing.end(); };
  int wanted = ID_LINK_EDIT;
  int fallback = ID_PRIMARY_BUTTON;
  if (is_confirm(mode)) {
    // With the focus on "Cancel", Enter turns the link down until the user moves to "Open room".
    wanted = ID_SECONDARY_BUTTON;
  } else if (is_retry(mode)) {
    wanted = ID_PRIMARY_BUTTON;
    fallback = ID_LINK_EDIT;
  }
  if (has(wanted)) return wanted;
  if (has(fallback)) return fallback;
  return std::nullopt;
}

std::string_view invite_control_text_for(const std::optional<InviteMode>& mode, int id) {
  // Pages share their ids, so the mode is asked first: ID_SECONDARY_BUTTON reads "Cancel" on the
  // confirm page and "Open invite" on the retry page.
  if (is_join(mode)) {
    if (id == ID_PRIMARY_BUTTON) return "Open room";
    if (id == ID_LINK_CHECKBOX) return "Open vantro:// links with this app";
  } else if (is_confirm(mode)) {
    if (id == ID_PRIMARY_BUTTON) return "Open room";
    if (id == ID_SECONDARY_BUTTON) return "Cancel";
  } else if (is_retry(mode)) {
    if (id == ID_PRIMARY_BUTTON) return "Retry";
    if (id == ID_SECONDARY_BUTTON) return "Open invite";
  }
  return {};
}

InviteKeyAction invite_enter_action(const std::optional<InviteMode>& mode, std::optional<int> focused) {
  if (!mode) return {};
  // Enter in the link box opens the typed link: "Open room" on the join
  // page, "Open invite" on the retry page.
  const int target = focused.value_or(is_retry(mode) ? ID_SECONDARY_BUTTON : ID_PRIMARY_BUTTON);
  // On the confirm page Enter opens the room when "Open room" or no button has the focus, and
  // cancels from any other button.
  if (is_confirm(mode) && target != ID_PRIMARY_BUTTON) return {InviteKeyAction::cancel, 0};
  return {InviteKeyAction::command, target};
}

InviteKeyAction invite_escape_action(const std::optional<InviteMode>& mode) {
  if (is_confirm(mode)) return {InviteKeyAction::cancel, 0};
  return {};
}

}  // namespace vantro
