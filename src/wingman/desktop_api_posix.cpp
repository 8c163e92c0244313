/*
 * Gives the wingman code a desktop with nothing on it: input is dropped, and each lookup returns
 * the empty answer the interface already allows for a failure. Only sleep and the clock are real,
 * so polling loops and deadlines keep their timing.
 */
#include <thread>

#include "wingman/desktop_api.hpp"

namespace vantro {
namespace {

class PosixDesktopApi final : public DesktopApi {
 public:
  void send_input(const InputEvent&) override {}
  std::optional<DesktopPoint> cursor_pos() override { return std::nullopt; }
  bool key_down(uint16_t) override { return false; }
  DesktopWindow foreground_window() override { return nullptr; }
  DesktopMonitor monitor_from_window(DesktopWindow) override { return nullptr; }
  DesktopMonitor monitor_from_point(DesktopPoint) override { return nullptr; }
  std::optional<DesktopRect> monitor_rect(DesktopMonitor) override { return std::nullopt; }
  int32_t metric(DesktopMetric) override { return 0; }
  // 0 is the interface's value for a refused switch, so the matching restore_dpi has nothing to
  // undo.
  uintptr_t enter_per_monitor_dpi() override { return 0; }
  void restore_dpi(uintptr_t) override {}
  void sleep(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }
  Clock::time_point now() override { return Clock::now(); }
};

}  // namespace

DesktopApi& system_desktop_api() noexcept {
  static PosixDesktopApi api;
  return api;
}

}  // namespace vantro
