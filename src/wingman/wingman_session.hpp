#pragma once

// One remote-control session on one control socket: the request, the
// user's consent, then the page's commands behind the layout and focus
// checks until the session ends, with everything released at the end.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/event_slot.hpp"
#include "net/loopback_server.hpp"
#include "wingman/injector.hpp"
#include "wingman/overlay.hpp"
#include "wingman/uia.hpp"
#include "wingman/wingman_consent.hpp"

namespace vantro {

inline constexpr std::chrono::milliseconds FIRST_COMMAND_TIMEOUT{4000};
inline constexpr uint8_t DEFAULT_SESSION_MINUTES = 5;
inline constexpr uint8_t MAX_SESSION_MINUTES = 15;
inline constexpr std::chrono::milliseconds SESSION_TICK{25};
inline constexpr std::chrono::milliseconds STATE_SEND_TIMEOUT{250};
inline constexpr std::chrono::seconds NOTICE_INTERVAL{3};

inline constexpr std::string_view OFFSCREEN_NOTICE = "Typing paused: focus is on another screen";
inline constexpr std::string_view PASSWORD_NOTICE = "Typing blocked in password fields";

// The server's stop watch: nothing is published, closing it is the signal.
using WingmanStopReader = EventReader<std::monostate>;

// The one session slot of a server.
class SessionPermit {
 public:
  explicit SessionPermit(std::shared_ptr<std::atomic<bool>> slot) : slot_(std::move(slot)) {}
  SessionPermit(SessionPermit&& other) noexcept : slot_(std::move(other.slot_)) {}
  SessionPermit& operator=(SessionPermit&&) = delete;
  ~SessionPermit() {
    if (slot_) slot_->store(false);
  }
  // Takes the slot without waiting.
  static std::optional<SessionPermit> try_take(const std::shared_ptr<std::atomic<bool>>& slot) {
    bool expected = false;
    if (!slot->compare_exchange_strong(expected, true)) return std::nullopt;
    return SessionPermit(slot);
  }

 private:
  std::shared_ptr<std::atomic<bool>> slot_;
};

// A running bar; dropping it closes the window and waits for its thread.
class SessionOverlay {
 public:
  virtual ~SessionOverlay() = default;
  virtual void show_notice(std::string_view text) = 0;
};

// What a session works with; the system's in the program, fakes in tests.
struct WingmanServices {
  DesktopApi* desktop = nullptr;
  // Blocking: the prompt and the monitor pick.
  std::function<std::optional<SharedMonitor>(ConsentRequest)> consent;
  std::function<UiaRequests()> start_uia_worker;
  // None when no bar could be made.
  std::function<std::unique_ptr<SessionOverlay>(const DesktopRect&, OverlayState, SharedFlag)> start_overlay;
};

std::shared_ptr<const WingmanServices> system_wingman_services();

// The system's bar (none off Windows, or when no window could be made).
std::unique_ptr<SessionOverlay> start_overlay(const DesktopRect& monitor, OverlayState state, SharedFlag take_back);

std::string has_control_title(std::string_view name);

// The active session's end checks: the deadline, 1.6 s without a pulse, or
// Ctrl+Alt+F12 down.
bool session_should_end(DesktopApi& desktop, DesktopApi::Clock::time_point deadline,
                        DesktopApi::Clock::time_point last_pulse);

// At most one dropped-input notice every 3 s; stamps `stamp` when due.
bool notice_due(DesktopApi& desktop, std::optional<DesktopApi::Clock::time_point>& stamp);

asio::awaitable<void> wingman_session(std::shared_ptr<WsConnection> socket, std::string room, SessionPermit permit,
                                      WingmanStopReader shutdown, SharedInjector injector,
                                      std::shared_ptr<const WingmanServices> services);

}  // namespace vantro
