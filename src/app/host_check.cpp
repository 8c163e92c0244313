#include "app/host_check.hpp"

#include <algorithm>

#include "base/ui_ids.hpp"
#include "base/utf.hpp"

namespace vantro {

std::wstring curl_program(const std::optional<std::wstring>& system_root) {
  std::wstring path = system_root.value_or(L"C:\\Windows");
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += L"System32\\curl.exe";
  return path;
}

std::vector<std::wstring> curl_arguments(std::string_view origin) {
  std::string target(origin);
  target += "/health";
  return {L"-s", L"--proto", L"=https,http", L"--max-time", L"2", L"--max-filesize", L"64", L"--",
          utf8_to_wide(target)};
}

bool is_healthy_answer(bool ran, std::uint32_t exit_code, std::string_view output) {
  return ran && exit_code == 0 && output == HOST_HEALTH_ANSWER;
}

bool run_host_checks(const std::function<bool()>& check,
                     const std::function<std::chrono::steady_clock::duration()>& elapsed,
                     const std::function<void(std::chrono::milliseconds)>& sleep, std::chrono::seconds deadline) {
  for (;;) {
    if (check()) return true;
    // Looked at only after a failed check: with a deadline of 5 s, a check that fails at 4.9 s is
    // followed by a pause and one more, which curl's 2 s limit ends near 7.4 s.
    if (elapsed() >= deadline) return false;
    sleep(HOST_CHECK_INTERVAL);
  }
}

HostCheckedAction decide_host_checked(std::uint64_t current_generation, std::uint64_t generation, bool healthy,
                                      bool splash_exists, std::optional<std::chrono::steady_clock::duration> since_splash,
                                      bool splash_failed) {
  if (generation != current_generation) return {HostCheckedAction::ignore, 0};
  if (healthy) {
    if (!since_splash || !splash_exists) return {HostCheckedAction::open_now, 0};
    if (std::optional<std::uint32_t> rest = splash_min_remaining_ms(*since_splash)) {
      return {HostCheckedAction::open_later, *rest};
    }
    return {HostCheckedAction::open_now, 0};
  }
  if (splash_exists || splash_failed) return {HostCheckedAction::show_retry, 0};
  return {HostCheckedAction::stay, 0};
}

std::optional<std::uint32_t> splash_min_remaining_ms(std::chrono::steady_clock::duration elapsed) {
  using std::chrono::nanoseconds;
  const auto elapsed_ns = std::chrono::duration_cast<nanoseconds>(elapsed);
  const auto min_ns = std::chrono::duration_cast<nanoseconds>(SPLASH_MIN_TIME);
  if (elapsed_ns >= min_ns) return std::nullopt;
  // A clock that went backwards counts as just shown.
  const auto rest = min_ns - std::max(elapsed_ns, nanoseconds::zero());
  // A rest of 0.4 ms divides down to 0 and is raised to 1.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rest.count() / 1'000'000));
}

int splash_text_left(int width, int prefix_width, int name_width) {
  const int spare = width - (prefix_width + name_width);
  // Centres both texts as one line. A spare of 17 halves to 8, so anything tighter keeps that same
  // left margin, even when the text is wider than the window.
  return spare >= 17 ? spare / 2 : 8;
}

int splash_progress_width(double seconds_shown, bool animations_on) {
  if (!animations_on) return 96;
  // At 0 s the floor gives 0.08 * 160 = 12.8, cut to 12 pixels; 2.5 s gives 80, and from 5 s on it
  // stays at 160.
  const double share = std::min(1.0, std::max(0.08, seconds_shown / 5.0));
  return static_cast<int>(share * 160);
}

}  // namespace vantro
