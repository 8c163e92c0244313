/*
 * Fixes the plain functions behind the invite window: where its controls sit, the order of its
 * buttons, which control gets the focus, what they say and what Enter and Escape do. No window is
 * created. A page is an optional InviteMode, and nullopt stands for the hidden window. The button
 * order is worked out from a finished layout, so invite_layout has to run before
 * invite_button_order.
 */
#include "app/invite_layout.hpp"

#include <gtest/gtest.h>

#include "base/ui_ids.hpp"

namespace vantro {
namespace {

using R = InviteRect;

// Of the values in these three helpers only signed_out changes an expected result below; the link
// and room details are filler.
std::optional<InviteMode> join(bool signed_out = false) { return InviteMode{InviteJoin{signed_out}}; }
std::optional<InviteMode> confirm() { return InviteMode{InviteConfirm{"https://h/#join=x", "h"}}; }
std::optional<InviteMode> retry() { return InviteMode{InviteRetry{LastRoom{"https://h", "Lobby", "", "", false}}}; }

TEST(InviteLayout, PagesHaveTheirRectanglesAndHeights) {
  struct Case {
    const char* name;
    std::optional<InviteMode> mode;
    bool installed;
    // An empty optional means that the page lacks the control, so each row checks presence as well
    // as place.
    std::optional<R> link, primary, secondary, checkbox;
    int height;
  };
  // Rectangles are left, top, right, bottom. Being signed out moves everything on the join page
  // down by 28, as in 196 to 224 and 372 to 400. A portable copy adds the checkbox and 32 pixels
  // of height, 372 to 404. Retry ignores the installed flag, and confirm puts its two buttons side
  // by side with 12 pixels between 234 and 246.
  const Case cases[] = {
      {"none", std::nullopt, false, {}, {}, {}, {}, 200},
      {"join installed", join(), true, R{32, 196, 448, 236}, R{32, 252, 448, 292}, {}, {}, 372},
      {"join portable", join(), false, R{32, 196, 448, 236}, R{32, 252, 448, 292}, {}, R{32, 356, 448, 380}, 404},
      {"join signed out installed", join(true), true, R{32, 224, 448, 264}, R{32, 280, 448, 320}, {}, {}, 400},
      {"join signed out portable", join(true), false, R{32, 224, 448, 264}, R{32, 280, 448, 320}, {},
       R{32, 384, 448, 408}, 432},
      {"retry", retry(), false, R{32, 248, 448, 288}, R{32, 164, 448, 204}, R{32, 304, 448, 344}, {}, 404},
      {"retry installed", retry(), true, R{32, 248, 448, 288}, R{32, 164, 448, 204}, R{32, 304, 448, 344}, {}, 404},
      {"confirm", confirm(), false, {}, R{246, 188, 448, 228}, R{32, 188, 234, 228}, {}, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InviteLayout layout = invite_layout(c.mode, c.installed);
    EXPECT_EQ(layout.link_box, c.link);
    EXPECT_EQ(layout.primary, c.primary);
    EXPECT_EQ(layout.secondary, c.secondary);
    EXPECT_EQ(layout.checkbox, c.checkbox);
    EXPECT_EQ(layout.client_height, c.height);
  }
}

TEST(InviteLayout, LinkBoxSitsInsideItsFrame) {
  // The edit box is inset by 12 at the sides and 10 above and below: 32 becomes 44, and 196
  // becomes 206.
  EXPECT_EQ(link_edit_rect(R{32, 196, 448, 236}), (R{44, 206, 436, 226}));
}

TEST(InviteLayout, ButtonsAreMadeInTabOrder) {
  using V = std::vector<int>;
  // The installed flag reaches the button order only through the layout: without a checkbox
  // rectangle there is no checkbox in the list.
  EXPECT_EQ(invite_button_order(join(), invite_layout(join(), false)), (V{ID_PRIMARY_BUTTON, ID_LINK_CHECKBOX}));
  EXPECT_EQ(invite_button_order(join(), invite_layout(join(), true)), (V{ID_PRIMARY_BUTTON}));
  EXPECT_EQ(invite_button_order(retry(), invite_layout(retry(), false)),
            (V{ID_PRIMARY_BUTTON, ID_SECONDARY_BUTTON}));
  // "Cancel" first on the confirm page.
  EXPECT_EQ(invite_button_order(confirm(), invite_layout(confirm(), false)),
            (V{ID_SECONDARY_BUTTON, ID_PRIMARY_BUTTON}));
  EXPECT_EQ(invite_button_order(std::nullopt, invite_layout(std::nullopt, false)), V{});
}

TEST(InviteLayout, FocusGoesToThePageControlOrItsFallback) {
  const std::vector<int> all{ID_LINK_EDIT, ID_PRIMARY_BUTTON, ID_SECONDARY_BUTTON, ID_LINK_CHECKBOX};
  EXPECT_EQ(invite_focus_target(join(), all), ID_LINK_EDIT);
  // The confirm page starts on Cancel, so pressing Enter at once cancels and does not open the
  // room.
  EXPECT_EQ(invite_focus_target(confirm(), all), ID_SECONDARY_BUTTON);
  EXPECT_EQ(invite_focus_target(retry(), all), ID_PRIMARY_BUTTON);
  EXPECT_EQ(invite_focus_target(join(), {ID_PRIMARY_BUTTON}), ID_PRIMARY_BUTTON);
  EXPECT_EQ(invite_focus_target(confirm(), {ID_PRIMARY_BUTTON}), ID_PRIMARY_BUTTON);
  // The fallback differs by page: retry falls back to the link box, join and confirm to the
  // primary button.
  EXPECT_EQ(invite_focus_target(retry(), {ID_LINK_EDIT, ID_SECONDARY_BUTTON}), ID_LINK_EDIT);
  // The fallback is one fixed control, not whatever is left, so a lone secondary button gets no
  // focus.
  EXPECT_EQ(invite_focus_target(retry(), {ID_SECONDARY_BUTTON}), std::nullopt);
  EXPECT_EQ(invite_focus_target(std::nullopt, all), std::nullopt);
}

TEST(InviteLayout, ControlTexts) {
  struct Case {
    std::optional<InviteMode> mode;
    int id;
    std::string_view text;
  };
  // A control that the page lacks, or one without a caption such as the link box, gives an empty
  // text, not an error.
  const Case cases[] = {
      {join(), ID_PRIMARY_BUTTON, "Open room"},
      {join(), ID_SECONDARY_BUTTON, ""},
      {join(), ID_LINK_CHECKBOX, "Open vantro:// links with this app"},
      {confirm(), ID_PRIMARY_BUTTON, "Open room"},
      {confirm(), ID_SECONDARY_BUTTON, "Cancel"},
      {confirm(), ID_LINK_CHECKBOX, ""},
      {retry(), ID_PRIMARY_BUTTON, "Retry"},
      {retry(), ID_SECONDARY_BUTTON, "Open invite"},
      {retry(), ID_LINK_EDIT, ""},
      {std::nullopt, ID_PRIMARY_BUTTON, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(invite_control_text_for(c.mode, c.id), c.text) << c.id;
}

TEST(InviteLayout, EnterAndEscape) {
  using A = InviteKeyAction;
  // A{} in the table stands for a key that does nothing.
  const A open_primary{A::command, ID_PRIMARY_BUTTON};
  const A open_secondary{A::command, ID_SECONDARY_BUTTON};
  const A cancel{A::cancel, 0};
  struct Case {
    const char* name;
    std::optional<InviteMode> mode;
    std::optional<int> focused;
    A enter;
    A escape;
  };
  // Enter follows the focused button. With none focused, the page decides: on retry it is the
  // secondary button, "Open invite", because the focus is then in the link box, and elsewhere the
  // primary one. Cancel on the confirm page gives the cancel action and not a button command.
  const Case cases[] = {
      // Focus in the link box (no button focused).
      {"join, link box", join(), std::nullopt, open_primary, A{}},
      {"join, button", join(), ID_PRIMARY_BUTTON, open_primary, A{}},
      {"retry, link box", retry(), std::nullopt, open_secondary, A{}},
      {"retry, retry button", retry(), ID_PRIMARY_BUTTON, open_primary, A{}},
      {"retry, invite button", retry(), ID_SECONDARY_BUTTON, open_secondary, A{}},
      {"confirm, cancel button", confirm(), ID_SECONDARY_BUTTON, cancel, cancel},
      {"confirm, open button", confirm(), ID_PRIMARY_BUTTON, open_primary, cancel},
      {"confirm, nothing focused", confirm(), std::nullopt, open_primary, cancel},
      {"hidden", std::nullopt, std::nullopt, A{}, A{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invite_enter_action(c.mode, c.focused), c.enter);
    // Escape takes no focus argument: it cancels on the confirm page whichever control is focused,
    // and does nothing on the others.
    EXPECT_EQ(invite_escape_action(c.mode), c.escape);
  }
}

TEST(InviteLayout, DefaultAddressIsAnHttpsOriginWithSlash) {
  // The length catches a slip in the middle of the address, which the checks of its two ends would
  // miss.
  EXPECT_EQ(DEFAULT_WEB_APP_ADDRESS.size(), 26u);
  EXPECT_EQ(DEFAULT_WEB_APP_ADDRESS.substr(0, 8), "https://");
  EXPECT_EQ(DEFAULT_WEB_APP_ADDRESS.back(), '/');
}

}  // namespace
}  // namespace vantro
