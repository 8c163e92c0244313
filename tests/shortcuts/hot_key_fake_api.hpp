#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "shortcuts/hot_key_api.hpp"

namespace vantro::testing {

// Stands in for the Win32 calls: a table of registered hot keys shared with
// "another program" (taken combinations), a key board, timers and a clock.
class FakeHotKeyApi : public HotKeyApi {
 public:
  struct Registration {
    WindowHandle window;
    int32_t id;
    uint32_t modifiers;  // as passed, MOD_NOREPEAT included
    uint32_t key;
  };

  // A combination (modifiers without MOD_NOREPEAT) held by another program.
  std::set<std::pair<uint32_t, uint32_t>> taken;
  std::vector<Registration> live;
  std::vector<Registration> register_calls;
  std::vector<std::pair<WindowHandle, int32_t>> unregister_calls;
  std::set<uint16_t> down;
  std::map<uintptr_t, uint32_t> timers;  // id -> period
  int set_timer_calls = 0;
  int kill_timer_calls = 0;
  bool timers_fail = false;
  uint64_t filetime = 0;

  uint32_t register_hot_key(WindowHandle window, int32_t id, uint32_t modifiers,
                            uint32_t key) override {
    register_calls.push_back({window, id, modifiers, key});
    if (taken.count({modifiers & ~0x4000u, key}) != 0) return 1409;
    for (const Registration& r : live) {
      if (r.window == window && r.id == id) return 1409;
      if ((r.modifiers & ~0x4000u) == (modifiers & ~0x4000u) && r.key == key) return 1409;
    }
    live.push_back({window, id, modifiers, key});
    return 0;
  }
  void unregister_hot_key(WindowHandle window, int32_t id) override {
    unregister_calls.emplace_back(window, id);
    std::erase_if(live, [&](const Registration& r) { return r.window == window && r.id == id; });
  }
  bool key_down(uint16_t key) override { return down.count(key) != 0; }
  bool set_timer(WindowHandle, uintptr_t id, uint32_t period_ms) override {
    ++set_timer_calls;
    if (timers_fail) return false;
    timers[id] = period_ms;
    return true;
  }
  void kill_timer(WindowHandle, uintptr_t id) override {
    ++kill_timer_calls;
    timers.erase(id);
  }
  uint64_t system_time_filetime() override { return filetime; }

  bool is_live(int32_t id) const {
    for (const Registration& r : live)
      if (r.id == id) return true;
    return false;
  }
};

// Records every publication, as the link's readers would see them one by one.
template <class Event>
struct RecordingLink {
  Event record;
  std::vector<Event>* published;
  void publish(const Event& event) {
    record = event;
    published->push_back(record);
  }
  template <class Change>
  void modify(Change&& change) {
    change(record);
    published->push_back(record);
  }
};

template <class Event>
Event link_record(const RecordingLink<Event>& link) {
  return link.record;
}

}  // namespace vantro::testing
