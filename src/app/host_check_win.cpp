// Reopening the remembered room: the splash, the host check on a worker
// thread with the system's curl.exe, and what the main window does with
// its answer. The decisions themselves are host_check.hpp's.

#include <windows.h>

#include <memory>
#include <thread>

#include "app/host_check.hpp"
#include "app/open_web_app_win.hpp"
#include "app/splash_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/command_line.hpp"
#include "base/detached_thread.hpp"
#include "base/environment.hpp"
#include "base/fatal.hpp"
#include "base/owned_handle_win.hpp"
#include "base/ui_ids.hpp"
#include "browser_launch/browser_launch_win.hpp"

namespace vantro {
namespace {

struct HostCheckJob {
  std::string origin;
  std::chrono::seconds deadline;
  HWND main_window;
  std::uint64_t generation;
};

// More than the answer is never needed: 64 bytes is curl's own limit.
constexpr size_t OUTPUT_KEEP_BYTES = 256;

// Runs curl once and blocks until it has ended, so it belongs on the worker thread. A pipe, null
// device, handle list or process that cannot be made counts as an unhealthy host.
bool check_host_health(const std::string& origin) {
  const std::wstring program = curl_program(environment_variable(L"SystemRoot"));
  std::wstring line = windows_command_line(program, curl_arguments(origin));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle read_end, write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return false;
  // CreatePipe made both ends inheritable, but the child needs only the write end.
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == nullptr) return false;

  // curl gets these two handles and nothing else of this process.
  std::vector<HANDLE> handles{null_device.get(), write_end.get()};
  // A Windows attribute list refers to the handle array instead of copying it, so handles has to
  // outlive the list; declared first, it is destroyed last.
  AttributeList attributes;
  if (!attributes.init(handles)) return false;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
  // must be on for the standard handles to reach curl; the attribute list narrows it to those two.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &info)) {
    return false;
  }
  OwnedHandle process(info.hProcess);
  OwnedHandle thread(info.hThread);
  // Only the child holds the write end now, so the read ends with curl.
  write_end.reset();
  null_device.reset();

  std::string output;
  char chunk[512];
  DWORD got = 0;
  // Reads on to the end even when enough has been kept, so curl cannot block on a full pipe.
  while (ReadFile(read_end.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    if (output.size() < OUTPUT_KEEP_BYTES) output.append(chunk, std::min<size_t>(got, OUTPUT_KEEP_BYTES));
  }
  // The output can end before the process does, and the exit code is final only once the process
  // has ended.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return false;
  return is_healthy_answer(true, exit_code, output);
}

// Owns its job, so the worker never touches UiState; the posted message is its only way back to
// the UI thread.
struct HostCheckThread final : ThreadBody {
  explicit HostCheckThread(HostCheckJob job) : job(std::move(job)) {}
  void run() override {
    const auto start = std::chrono::steady_clock::now();
    const bool healthy = run_host_checks([&] { return check_host_health(job.origin); },
                                         [&] { return std::chrono::steady_clock::now() - start; },
                                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                                         job.deadline);
    // Lost when the main window is gone: the program is ending.
    PostMessageW(job.main_window, WM_APP_HOST_CHECKED, static_cast<WPARAM>(job.generation), healthy ? 1 : 0);
  }
  HostCheckJob job;
};

// Starts a worker whose answer on_host_checked takes up. The pending room must be set before,
// since a healthy answer opens whatever is pending then.
void start_host_check(UiState& state, HWND hwnd, std::string origin, std::chrono::seconds deadline) {
  // A room waiting out the splash's minimum must not open as well as the
  // room this check is for: one open, one browser.
  KillTimer(hwnd, TIMER_SPLASH_MIN);
  // Makes the answers of earlier workers stale: if check 4 is still running, this one is 5 and the
  // answer carrying 4 is ignored. It has to be raised before the job below copies it.
  state.host_check_generation += 1;
  state.host_check_running = true;
  auto started = start_detached_thread(
      nullptr, std::make_unique<HostCheckThread>(
                   HostCheckJob{std::move(origin), deadline, hwnd, state.host_check_generation}));
  // Without a worker no answer would come, and host_check_running would stay true and block each
  // retry.
  if (!started) fatal("could not start the host check");
}

void pending_room_replace(UiState& state, LastRoom room) { state.pending_room = std::move(room); }

std::optional<LastRoom> pending_room_copy(const UiState& state) { return state.pending_room; }

// Clears both splash fields before DestroyWindow, which sends messages to the window while it
// runs, so code reached from there already finds no splash.
void drop_splash(UiState& state) {
  HWND splash = std::exchange(state.splash_window, nullptr);
  state.splash_shown_at.reset();
  if (splash != nullptr) DestroyWindow(splash);
}

void show_retry_page(UiState& state, HWND hwnd, LastRoom room) {
  set_invite_mode(state, hwnd, InviteMode{InviteRetry{std::move(room)}});
}

}  // namespace

void open_room_with_splash(UiState& state, HWND hwnd, LastRoom room) {
  std::string origin = room.origin;
  pending_room_replace(state, std::move(room));
  drop_splash(state);
  HWND splash = create_splash_window();
  if (splash != nullptr) {
    state.splash_window = splash;
    state.splash_shown_at = std::chrono::steady_clock::now();
    show_splash_window(splash);
  }
  state.splash_failed = splash == nullptr;
  start_host_check(state, hwnd, std::move(origin), SPLASH_CHECK_DEADLINE);
}

void end_host_check_flow(UiState& state, HWND hwnd) {
  // A newer generation than any running worker's: their answers are ignored.
  state.host_check_generation += 1;
  state.host_check_running = false;
  state.splash_failed = false;
  KillTimer(hwnd, TIMER_SPLASH_MIN);
  KillTimer(hwnd, TIMER_INVITE_RETRY);
  state.pending_room.reset();
}

void on_host_checked(UiState& state, HWND hwnd, std::uint64_t generation, bool healthy) {
  std::optional<std::chrono::steady_clock::duration> since_splash;
  if (state.splash_shown_at) since_splash = std::chrono::steady_clock::now() - *state.splash_shown_at;
  const HostCheckedAction action =
      decide_host_checked(state.host_check_generation, generation, healthy, state.splash_window != nullptr,
                          since_splash, state.splash_failed);
  if (action.kind == HostCheckedAction::ignore) return;
  state.host_check_running = false;
  switch (action.kind) {
    case HostCheckedAction::open_now:
      open_pending_room(state, hwnd);
      break;
    case HostCheckedAction::open_later:
      SetTimer(hwnd, TIMER_SPLASH_MIN, action.wait_ms, nullptr);
      break;
    case HostCheckedAction::show_retry: {
      drop_splash(state);
      std::optional<LastRoom> room = pending_room_copy(state);
      if (!room) return;
      show_retry_page(state, hwnd, std::move(*room));
      SetTimer(hwnd, TIMER_INVITE_RETRY, TIMER_INVITE_RETRY_MS, nullptr);
      break;
    }
    default:
      break;
  }
}

void retry_host_check(UiState& state, HWND hwnd) {
  if (state.host_check_running) return;
  const std::optional<InviteMode> page = state.invite_window;
  const auto* retry = page ? std::get_if<InviteRetry>(&*page) : nullptr;
  if (retry == nullptr) return;
  pending_room_replace(state, retry->room);
  state.splash_failed = false;
  start_host_check(state, hwnd, retry->room.origin, std::chrono::seconds(0));
}

// Launches the pending room, or does nothing when there is none. A URL that cannot be built or a
// launch that fails replaces the splash with the retry page.
void open_pending_room(UiState& state, HWND hwnd) {
  std::optional<LastRoom> room = pending_room_copy(state);
  if (!room) return;
  std::optional<LaunchUrl> url = room_url(*room);
  if (!url) {
    // Cannot happen for a stored room; rather than leave the splash up for
    // good, offer the retry page as for a failed open.
    drop_splash(state);
    show_retry_page(state, hwnd, std::move(*room));
    return;
  }
  // Reading the request also clears it, so it applies to one opening attempt, even if that attempt
  // fails.
  if (std::exchange(state.open_shortcuts_pending, false)) append_fragment_keys_after_text(*url, "open=shortcuts");
  auto opened = open_web_app(state, hwnd, std::move(*url));
  if (opened) return;
  drop_splash(state);
  show_retry_page(state, hwnd, std::move(*room));
  show_warning(hwnd, opened.error());
}

}  // namespace vantro
