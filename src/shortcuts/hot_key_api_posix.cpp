#include <chrono>

#include "shortcuts/hot_key_api.hpp"

namespace vantro {
namespace {

// Linux has no global hot keys: registering fails, nothing is ever held and
// timers cannot be set. Only the clock is real.
class PosixHotKeyApi final : public HotKeyApi {
 public:
  uint32_t register_hot_key(WindowHandle, int32_t, uint32_t, uint32_t) override {
    return 50;  // ERROR_NOT_SUPPORTED
  }
  void unregister_hot_key(WindowHandle, int32_t) override {}
  bool key_down(uint16_t) override { return false; }
  bool set_timer(WindowHandle, uintptr_t, uint32_t) override { return false; }
  void kill_timer(WindowHandle, uintptr_t) override {}
  uint64_t system_time_filetime() override {
    using namespace std::chrono;
    auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(ticks + 116444736000000000LL);
  }
};

}  // namespace

HotKeyApi& system_hot_key_api() noexcept {
  static PosixHotKeyApi api;
  return api;
}

}  // namespace vantro
