/*
 * Lets code written against DesktopApi run without touching the real screen, mouse or keyboard. A
 * test fills in the public fields, hands the object to the code under test, then reads what was
 * recorded in sent, key_queries and the DPI counters. Sleeping moves elapsed forward, and elapsed
 * decides what key_down and the fake now() report. The mutex covers the plain fields, while the
 * two atomic flags are read without it.
 */
#pragma once

#include <map>
#include <atomic>
#include <mutex>
#include <thread>
#include <set>
#include <vector>

#include "wingman/desktop_api.hpp"

namespace vantro::testing {

// Stands in for the desktop: monitors, a cursor, a keyboard scripted over
// a fake clock that only sleeping advances, and a record of every input
// sent. Safe to use from several threads.
class FakeDesktop : public DesktopApi {
 public:
  // With info_fails set, the monitor is still found by window or point, but asking for its
  // rectangle fails.
  struct Monitor {
    DesktopRect rect;
    bool info_fails = false;
  };

  // Under `mutex`.
  std::vector<Monitor> monitors;
  std::map<DesktopWindow, size_t> window_monitor;  // window -> index into monitors
  DesktopWindow foreground = nullptr;
  std::optional<DesktopPoint> cursor;
  int32_t virtual_x = 0, virtual_y = 0, virtual_width = 0, virtual_height = 0;
  // Makes the reported count disagree with the monitors list when set.
  std::optional<int32_t> monitor_count_override;
  // From each instant (time since start) on, exactly these keys are down.
  std::map<std::chrono::milliseconds, std::set<uint16_t>> key_script;
  std::vector<InputEvent> sent;
  std::vector<uint16_t> key_queries;
  std::chrono::milliseconds elapsed{0};
  int dpi_enters = 0;
  int dpi_restores = 0;
  uintptr_t dpi_previous = 0x5;
  std::atomic<bool> real_sleep{false};
  // The steady clock instead of the fake one (for sessions on real timers).
  std::atomic<bool> real_clock{false};

  // The methods lock it themselves and std::mutex is not recursive, so a test holding it to edit
  // fields must not call them.
  mutable std::mutex mutex;

  void send_input(const InputEvent& event) override {
    std::lock_guard lock(mutex);
    sent.push_back(event);
  }
  std::optional<DesktopPoint> cursor_pos() override {
    std::lock_guard lock(mutex);
    return cursor;
  }
  bool key_down(uint16_t key) override {
    std::lock_guard lock(mutex);
    key_queries.push_back(key);
    // Finds the last entry at or before elapsed. With one entry at 40 ms, 39 ms gives begin(), so
    // no key is down; at 40 ms the step back lands on that entry.
    auto it = key_script.upper_bound(elapsed);
    if (it == key_script.begin()) return false;
    --it;
    return it->second.count(key) != 0;
  }
  DesktopWindow foreground_window() override {
    std::lock_guard lock(mutex);
    return foreground;
  }
  DesktopMonitor monitor_from_window(DesktopWindow window) override {
    std::lock_guard lock(mutex);
    auto it = window_monitor.find(window);
    return it == window_monitor.end() ? nullptr : handle(it->second);
  }
  DesktopMonitor monitor_from_point(DesktopPoint point) override {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < monitors.size(); ++i) {
      if (monitors[i].rect.contains(point)) return handle(i);
    }
    return nullptr;
  }
  std::optional<DesktopRect> monitor_rect(DesktopMonitor monitor) override {
    std::lock_guard lock(mutex);
    // Undoes handle(). A null monitor becomes 0 - 1, which wraps to the largest value and fails
    // the range check.
    size_t i = reinterpret_cast<uintptr_t>(monitor) - 1;
    if (i >= monitors.size() || monitors[i].info_fails) return std::nullopt;
    return monitors[i].rect;
  }
  int32_t metric(DesktopMetric which) override {
    std::lock_guard lock(mutex);
    switch (which) {
      case DesktopMetric::virtual_x: return virtual_x;
      case DesktopMetric::virtual_y: return virtual_y;
      case DesktopMetric::virtual_width: return virtual_width;
      case DesktopMetric::virtual_height: return virtual_height;
      case DesktopMetric::monitor_count:
        return monitor_count_override.value_or(static_cast<int32_t>(monitors.size()));
    }
    return 0;
  }
  uintptr_t enter_per_monitor_dpi() override {
    std::lock_guard lock(mutex);
    ++dpi_enters;
    return dpi_previous;
  }
  void restore_dpi(uintptr_t previous) override {
    std::lock_guard lock(mutex);
    // Counts only a restore that hands back the value given by enter_per_monitor_dpi, so equal
    // counters mean matched pairs.
    if (previous == dpi_previous) ++dpi_restores;
  }
  // The lock is released before the real pause, or the other threads could not use the desktop
  // during it.
  void sleep(std::chrono::milliseconds period) override {
    {
      std::lock_guard lock(mutex);
      elapsed += period;
    }
    // Lets another thread act between two polls of a watch.
    if (real_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Clock::time_point now() override {
    if (real_clock) return Clock::now();
    std::lock_guard lock(mutex);
    return start() + elapsed;
  }

  // An hour past the epoch, so an instant of the fake clock differs from a default time_point.
  static Clock::time_point start() { return Clock::time_point{} + std::chrono::hours(1); }

  // Sets the monitors and the virtual screen that spans them.
  void set_monitors(std::vector<DesktopRect> rects) {
    std::lock_guard lock(mutex);
    monitors.clear();
    // The first rectangle replaces these zeros, so the origin is not counted unless a monitor
    // covers it. {0,0,2560,1440} with {-1920,-200,0,880} gives x -1920, y -200, width 4480 and
    // height 1640. An empty list gives all zeros.
    int32_t l = 0, t = 0, r = 0, b = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
      monitors.push_back({rects[i]});
      if (i == 0 || rects[i].left < l) l = rects[i].left;
      if (i == 0 || rects[i].top < t) t = rects[i].top;
      if (i == 0 || rects[i].right > r) r = rects[i].right;
      if (i == 0 || rects[i].bottom > b) b = rects[i].bottom;
    }
    virtual_x = l;
    virtual_y = t;
    virtual_width = r - l;
    virtual_height = b - t;
  }

  // Empties the record too, so each call returns just the events since the one before.
  std::vector<InputEvent> take_sent() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }

 private:
  // Index 0 would otherwise be a null handle, which means no monitor.
  static DesktopMonitor handle(size_t index) { return reinterpret_cast<DesktopMonitor>(index + 1); }
};

}  // namespace vantro::testing
