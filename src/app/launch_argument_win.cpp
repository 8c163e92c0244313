#include "app/launch_argument_win.hpp"

#include <type_traits>

#include "launch/last_room.hpp"
#include "launch/launch_argument.hpp"
#include "app/open_web_app_win.hpp"
#include "app/ui_draw_win.hpp"
#include "app/ui_handlers_win.hpp"

namespace vantro {
namespace {

// A link that cannot be opened: before any session, and with nothing on
// screen, the Join page comes up under the warning so the user can paste
// another link.
void refuse(UiState& state, HWND hwnd, const std::string& text) {
  if (!state.session_opened && !state.invite_window) {
    set_invite_mode(state, hwnd, InviteMode{InviteJoin{false}});
  }
  show_warning(hwnd, text);
}

}  // namespace

void open_last_room_or_join(UiState& state, HWND hwnd) {
  std::optional<LastRoom> room = load_last_room();
  if (!room) {
    set_invite_mode(state, hwnd, InviteMode{InviteJoin{false}});
  } else if (room->signed_out) {
    set_invite_mode(state, hwnd, InviteMode{InviteJoin{true}});
  } else {
    open_room_with_splash(state, hwnd, std::move(*room));
  }
}

void open_launch_argument(UiState& state, HWND hwnd, std::optional<std::string> argument) {
  LaunchPlan plan = plan_launch_argument(
      argument ? std::optional<std::string_view>(*argument) : std::nullopt, load_last_room);
  std::visit(
      [&](auto& step) {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, launch_plan::LastRoomOrJoin>) {
          open_last_room_or_join(state, hwnd);
        } else if constexpr (std::is_same_v<Step, launch_plan::OpenWebApp>) {
          const bool remembered = step.remembered_origin;
          auto opened = open_web_app(hwnd, std::move(step.url));
          if (opened) return;
          // The remembered room's own link only warns; an HTTPS invite may
          // bring up Join as any refused link does.
          if (remembered) {
            show_warning(hwnd, opened.error());
          } else {
            refuse(state, hwnd, opened.error());
          }
        } else if constexpr (std::is_same_v<Step, launch_plan::Confirm>) {
          set_invite_mode(state, hwnd, InviteMode{InviteConfirm{std::move(step.invite), std::move(step.host)}});
        } else {
          refuse(state, hwnd, step.text);
        }
      },
      plan);
}

}  // namespace vantro
