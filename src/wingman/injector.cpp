/*
 * Turns remote-control commands into synthesized input and records what they hold down.
 * apply_wingman_command picks a handler by command type; a press enters held_keys or held_buttons
 * before its event is sent, and a release is sent only for something recorded there.
 * release_all_input can therefore lift just what this code pressed. A key-watch thread polls for
 * the take-back keys and the deadline and releases everything under the Injector's mutex, so
 * commands must be applied with that mutex held.
 */
#include "wingman/injector.hpp"

#include <cstdlib>
#include <type_traits>
#include <vector>

#include "base/detached_thread.hpp"
#include "base/fatal.hpp"

namespace vantro {
namespace {

constexpr uint32_t MOUSEEVENTF_MOVE_FLAG = 0x0001;
constexpr uint32_t MOUSEEVENTF_WHEEL_FLAG = 0x0800;
constexpr uint32_t MOUSEEVENTF_VIRTUALDESK_FLAG = 0x4000;
constexpr uint32_t MOUSEEVENTF_ABSOLUTE_FLAG = 0x8000;
constexpr uint32_t KEYEVENTF_EXTENDEDKEY_FLAG = 0x0001;
constexpr uint32_t KEYEVENTF_KEYUP_FLAG = 0x0002;

constexpr uint16_t KEY_TAB = 9;
constexpr uint16_t KEY_ESC = 27;
constexpr uint16_t KEY_SPACE = 32;

// Button 0 is left, 1 is middle and anything else is right; CommandApplier has already refused
// numbers above 2.
constexpr uint32_t button_press_flag(uint8_t button) {
  return button == 0 ? 0x0002 : button == 1 ? 0x0020 : 0x0008;
}
constexpr uint32_t button_release_flag(uint8_t button) {
  return button == 0 ? 0x0004 : button == 1 ? 0x0040 : 0x0010;
}

void send_mouse(DesktopApi& desktop, int32_t dx, int32_t dy, int32_t data, uint32_t flags) {
  desktop.send_input(InputEvent{InputEvent::Type::mouse, dx, dy, data, 0, flags});
}

void send_key(DesktopApi& desktop, uint16_t key, bool up) {
  // The extended bit goes on the release as well as the press, so both name the same key: left
  // arrow (37) goes down with flags 0x0001 and up with 0x0003.
  uint32_t flags = (is_extended_key(key) ? KEYEVENTF_EXTENDEDKEY_FLAG : 0) | (up ? KEYEVENTF_KEYUP_FLAG : 0);
  desktop.send_input(InputEvent{InputEvent::Type::keyboard, 0, 0, 0, key, flags});
}

// 32-bit signed differences as the system computes them (wrapping instead
// of overflowing on absurd rectangles).
int32_t wrapping_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The pixel at `fraction` of the span [start, end) as a normalized
// virtual-desktop coordinate aimed at the middle of that pixel.
int32_t normalized(int32_t start, int32_t end, int32_t virtual_start, int32_t virtual_size, uint16_t fraction) {
  // The 1 taken off makes fraction 65535 land on the last pixel, not one past it. For a monitor
  // spanning 1920 to 3840 on a desktop 3840 wide from 0, that is 1919 + 1920 = pixel 3839, which
  // becomes 65527. The 64-bit types matter because pixel * 65536 leaves the 32-bit range from
  // pixel 32768 on.
  int64_t span = wrapping_sub(wrapping_sub(end, start), 1);
  int64_t offset = wrapping_sub(start, virtual_start);
  int64_t pixel = span * fraction / 65535 + offset;
  // A reported size of 0, as the POSIX desktop gives, would otherwise divide by zero.
  int64_t divisor = virtual_size > 1 ? virtual_size : 1;
  return static_cast<int32_t>((pixel * 65536 + 32768) / divisor);
}

bool cursor_on(DesktopApi& desktop, const DesktopRect& monitor) {
  // A cursor that can't be read counts as off the monitor, so the press or wheel step is refused.
  std::optional<DesktopPoint> cursor = desktop.cursor_pos();
  return cursor && monitor.contains(*cursor);
}

void apply_key(Injector& injector, const wingman::Key& command) {
  uint16_t key = command.key;
  // These combinations would leave the shared window or open a system menu, and their keys are on
  // the allow-list, so they have to be caught before it is asked. A match drops the new key and
  // also lifts Alt or Ctrl and everything else held. The test looks at keys this session pressed,
  // not at the physical keyboard.
  if (command.down && !injector.held_keys.empty()) {
    if (injector.held_keys.count(KEY_ALT) != 0) {
      if (key == KEY_TAB || key == KEY_ESC || key == KEY_SPACE) {
        release_all_input(injector);
        return;
      }
      // Backspace and Enter are typed; both are on the allow-list.
    } else if (injector.held_keys.count(KEY_CONTROL) != 0 && key == KEY_ESC) {
      release_all_input(injector);
      return;
    }
  }
  if (!is_allowed_key(key)) return;
  if (command.down) {
    // A repeated down leaves one entry in the set but is sent again, so key repeat works and a
    // single up still ends it.
    injector.held_keys.insert(key);
    send_key(injector.desktop, key, false);
  } else if (injector.held_keys.erase(key) != 0) {
    // An up with no recorded down is dropped; it could otherwise lift a key the local user is
    // holding.
    send_key(injector.desktop, key, true);
  }
}

struct CommandApplier {
  Injector& injector;
  const SharedMonitor& shared;

  void operator()(const wingman::Move& move) const {
    const DesktopRect& m = shared.monitor;
    const VirtualScreen& v = shared.virtual_screen;
    int32_t dx = normalized(m.left, m.right, v.x, v.width, move.x);
    int32_t dy = normalized(m.top, m.bottom, v.y, v.height, move.y);
    send_mouse(injector.desktop, dx, dy, 0,
               MOUSEEVENTF_MOVE_FLAG | MOUSEEVENTF_VIRTUALDESK_FLAG | MOUSEEVENTF_ABSOLUTE_FLAG);
  }
  void operator()(const wingman::Button& button) const {
    if (button.button > 2) return;
    if (button.down) {
      // Only the press needs the cursor on the shared monitor. The release is sent wherever the
      // cursor is, or a drag that ends on another monitor would leave the button down.
      if (!cursor_on(injector.desktop, shared.monitor)) return;
      injector.held_buttons.insert(button.button);
      send_mouse(injector.desktop, 0, 0, 0, button_press_flag(button.button));
    } else if (injector.held_buttons.erase(button.button) != 0) {
      send_mouse(injector.desktop, 0, 0, 0, button_release_flag(button.button));
    }
  }
  void operator()(const wingman::Wheel& wheel) const {
    // Steps of -240 and 240 pass, 241 is dropped whole and not clamped.
    if (std::abs(static_cast<int32_t>(wheel.delta)) > WHEEL_DELTA_LIMIT) return;
    if (!cursor_on(injector.desktop, shared.monitor)) return;
    send_mouse(injector.desktop, 0, 0, wheel.delta, MOUSEEVENTF_WHEEL_FLAG);
  }
  void operator()(const wingman::Key& key) const { apply_key(injector, key); }
  void operator()(const wingman::Release&) const { release_all_input(injector); }
  // std::visit needs a handler for every alternative, so commands that cause no input get empty
  // ones.
  void operator()(const wingman::Pulse&) const {}
  void operator()(const wingman::Request&) const {}
};

class KeyWatchBody final : public ThreadBody {
 public:
  explicit KeyWatchBody(KeyWatch watch) : watch_(std::move(watch)) {}
  void run() override { key_watch_thread(std::move(watch_)); }

 private:
  KeyWatch watch_;
};

}  // namespace

// No lock is taken: with the last reference gone, no other thread can reach the sets. The
// DesktopApi is held by reference and must outlive the Injector.
Injector::~Injector() { release_all_input(*this); }

// Covers the editing and navigation keys, Shift, Ctrl, Alt, digits, letters and punctuation. The
// Windows keys (91, 92) and the function keys (from 112) fall outside, so a command can't type the
// F12 of the take-back combination. The left and right variants of Ctrl and Alt (162 to 165) are
// out too, which is why apply_key tests only the general codes.
bool is_allowed_key(uint16_t key) noexcept {
  return key == 8 || key == 9 || key == 13 || key == 27 || (key >= 16 && key <= 18) ||
         (key >= 32 && key <= 40) || key == 45 || key == 46 || (key >= 48 && key <= 57) ||
         (key >= 65 && key <= 90) || (key >= 186 && key <= 192) || (key >= 219 && key <= 222);
}

// These codes are shared with the numeric keypad; the extended bit selects the separate navigation
// keys.
bool is_extended_key(uint16_t key) noexcept { return (key >= 33 && key <= 40) || key == 45 || key == 46; }

void apply_wingman_command(Injector& injector, const Command& command, const SharedMonitor& shared) {
  std::visit(CommandApplier{injector, shared}, command);
}

void release_all_input(Injector& injector) {
  // Emptying the sets before sending makes a second call send nothing.
  std::set<uint16_t> keys = std::exchange(injector.held_keys, {});
  std::set<uint8_t> buttons = std::exchange(injector.held_buttons, {});
  for (uint16_t key : keys) send_key(injector.desktop, key, true);
  for (uint8_t button : buttons) send_mouse(injector.desktop, 0, 0, 0, button_release_flag(button));
}

// The window is filled in even when its monitor can't be found, so a caller can tell that case
// from having no foreground window. monitor_rect means something only when has_monitor is true.
ForegroundInfo foreground_monitor(DesktopApi& desktop) {
  ForegroundInfo info;
  info.window = desktop.foreground_window();
  if (info.window == nullptr) return info;
  DesktopMonitor monitor = desktop.monitor_from_window(info.window);
  if (monitor == nullptr) return info;
  std::optional<DesktopRect> rect = desktop.monitor_rect(monitor);
  if (!rect) return info;
  info.has_monitor = true;
  info.monitor_rect = *rect;
  return info;
}

SharedFlag new_shared_flag(bool initial) { return std::make_shared<std::atomic<bool>>(initial); }

void key_watch_thread(KeyWatch watch) {
  DesktopApi& desktop = watch.injector->desktop;
  for (;;) {
    // Tested first, so a session that has already ended leaves take_back alone even if the
    // deadline has passed too.
    if (!watch.session_active->load()) return;
    if (ctrl_alt_down(desktop, KEY_F12)) break;
    if (desktop.now() >= watch.deadline) break;
    desktop.sleep(KEY_WATCH_POLL);
  }
  // The flag goes up before the lock is requested, so a thread that gets the mutex after this
  // release finds it already set.
  watch.take_back->store(true);
  std::lock_guard lock(watch.injector->mutex);
  release_all_input(*watch.injector);
}

void start_key_watch(KeyWatch watch) {
  OsResult<void> started = start_detached_thread("", std::make_unique<KeyWatchBody>(std::move(watch)));
  // Without the watch, neither the key combination nor the deadline would be noticed here, so the
  // program ends instead of carrying on.
  if (!started) fatal("The take-back key watch could not start.");
}

}  // namespace vantro
