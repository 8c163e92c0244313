#include "app/open_web_app_win.hpp"

#include <utility>

#include "account_link/account_link.hpp"
#include "browser_launch/browser_handoff.hpp"
#include "browser_launch/browser_launch.hpp"
#include "browser_launch/browser_launch_win.hpp"
#include "browser_launch/browser_record.hpp"
#include "app/open_web_app_links_win.hpp"
#include "app/teardown.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/ui_ids.hpp"
#include "base/utf.hpp"
#include "voice_keys/voice_keys.hpp"
#include "wingman/wingman.hpp"
#include "zero_metrics/zero_metrics.hpp"

namespace vantro {
namespace {

constexpr const char* NO_BROWSER = "Install Microsoft Edge or Google Chrome to open this Windows app.";
constexpr const char* HANDOFF_FAILED = "Could not hand the invite to your browser. ";
constexpr const char* START_FAILED = "The VantroChat window could not open. ";

// Everything a new session has started, until it is kept in UiState.
struct NewSession {
  HotKeyLinks links;
  std::optional<ZeroMetricsHandle> zero;
  std::optional<AccountLinkHandle> account;
  std::optional<WingmanServer> wingman;
  std::optional<VoiceKeysHandle> voice;

  // The failure path: every server stops and every hot key and timer of
  // the new session is undone, the last started first.
  void undo() {
    drop_slot(voice);
    drop_slot(wingman);
    drop_slot(account);
    drop_slot(zero);
    drop_slot(links.echo);
    drop_slot(links.whisper);
    drop_slot(links.clutch);
  }
};

// Stops the previous session: its hot keys first, then its servers.
void drop_previous_session(UiState& state) {
  drop_slot(state.clutch_binding);
  drop_slot(state.whisper_binding);
  drop_slot(state.echo_binding);
  drop_slot(state.zero_server);
  drop_slot(state.account_server);
  drop_slot(state.wingman_server);
  drop_slot(state.voice_key_state);
}

// Moves a new binding into its empty UiState slot (bindings are built in
// place, never assigned).
void keep_binding(std::optional<ShortcutBinding>& slot, std::optional<ShortcutBinding>& binding) {
  if (binding) slot.emplace(std::move(*binding));
  binding.reset();
}

template <class T>
std::optional<T> replace_slot(std::optional<T>& slot, std::optional<T> handle) {
  std::optional<T> previous(std::move(slot));
  slot = std::move(handle);
  return previous;
}

}  // namespace

std::optional<ZeroMetricsHandle> set_zero_metrics_handle(UiState& state, std::optional<ZeroMetricsHandle> handle) {
  return replace_slot(state.zero_server, std::move(handle));
}

std::optional<AccountLinkHandle> set_account_link_handle(UiState& state, std::optional<AccountLinkHandle> handle) {
  return replace_slot(state.account_server, std::move(handle));
}

std::optional<WingmanServer> set_wingman_handles(UiState& state, std::optional<WingmanServer> handle) {
  return replace_slot(state.wingman_server, std::move(handle));
}

Result<void, std::string> open_web_app(HWND main_window, LaunchUrl url) {
  return open_web_app(ui_state(), main_window, std::move(url));
}

Result<void, std::string> open_web_app(UiState& state, HWND main_window, LaunchUrl url) {
  // Without a browser the running session, if any, stays as it is.
  auto browser = find_browser();
  if (!browser) return std::string(NO_BROWSER);

  drop_previous_session(state);

  NewSession session;
  session.links = open_hot_key_links(state, main_window, url);
  session.zero = start_zero_metrics(url);
  if (auto account = start_account_link(url)) session.account = std::move(account).value();
  session.wingman = start_wingman_server(url);
  session.voice = start_voice_keys(main_window, url);

  BrowserCommand command{*browser, {}};
  auto address = start_browser_handoff(url.href());
  if (!address) {
    session.undo();
    return HANDOFF_FAILED + address.error().text();
  }
  command.arguments.push_back(L"--app=" + utf8_to_wide(*address));
  // The web-app URL and its tokens never go on the command line; the
  // browser gets them only as the redirect of /open.
  auto data_folder = add_browser_profile_args(command);

  auto process = start_browser_process(command);
  if (!process) {
    // The hand-off server is left to end on its own time limit.
    session.undo();
    return START_FAILED + process.error().text();
  }

  const uint32_t pid = process->pid();
  BROWSER_PID.store(pid);
  if (session.zero) record_browser_process(*session.zero, data_folder, pid);

  keep_binding(state.clutch_binding, session.links.clutch);
  keep_binding(state.whisper_binding, session.links.whisper);
  keep_binding(state.echo_binding, session.links.echo);
  (void)set_zero_metrics_handle(state, std::move(session.zero));
  (void)set_account_link_handle(state, std::move(session.account));
  (void)set_wingman_handles(state, std::move(session.wingman));
  state.voice_key_state = std::move(session.voice);

  state.session_opened = true;
  state.session_started_at = std::chrono::steady_clock::now();
  HWND splash = std::exchange(state.splash_window, nullptr);
  state.splash_shown_at.reset();
  if (splash != nullptr) DestroyWindow(splash);
  // A host check still under way belongs to what the user has left: its
  // answer must not replace this session with the remembered room.
  end_host_check_flow(state, main_window);
  set_invite_mode(state, main_window, std::nullopt);
  add_tray_icon(state, main_window);
  // The process and thread handles close here; the browser is never waited for.
  return Ok{};
}

}  // namespace vantro
