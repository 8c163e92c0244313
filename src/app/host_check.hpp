#pragma once

// The remembered room's host check and its splash, as far as they do not
// need Windows: the curl command, what counts as healthy, the worker's
// loop, the decision on an answer and the splash's measures. The Win32
// side is host_check_win.cpp and splash_win.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro {

// What a room host's "/health" prints, compared byte for byte.
inline constexpr std::string_view HOST_HEALTH_ANSWER = "vantro-ok";
// Pause between two failed checks of one worker.
inline constexpr std::chrono::milliseconds HOST_CHECK_INTERVAL{500};
// Deadline of the check that runs under the splash; the progress bar fills
// over the same time.
inline constexpr std::chrono::seconds SPLASH_CHECK_DEADLINE{5};

// The system's curl.exe: "{SystemRoot}\System32\curl.exe", with
// "C:\Windows" when SystemRoot is unset.
std::wstring curl_program(const std::optional<std::wstring>& system_root);

// The arguments after the program, the target last and behind "--" so an
// origin can never be read as an option.
std::vector<std::wstring> curl_arguments(std::string_view origin);

// Healthy only when curl ran, ended with 0 and printed exactly the answer
// (no trimming: a trailing newline fails).
bool is_healthy_answer(bool ran, std::uint32_t exit_code, std::string_view output);

// The worker's loop: one check, then more every HOST_CHECK_INTERVAL until
// one is healthy or a check ends at or after the deadline (a deadline of 0
// runs exactly one check). `elapsed` is the time since the loop began.
bool run_host_checks(const std::function<bool()>& check,
                     const std::function<std::chrono::steady_clock::duration()>& elapsed,
                     const std::function<void(std::chrono::milliseconds)>& sleep, std::chrono::seconds deadline);

// What the UI thread does with a host check's answer.
struct HostCheckedAction {
  enum Kind {
    ignore,       // an older check's answer: nothing at all
    open_now,     // open the pending room
    open_later,   // set the splash's minimum timer to `wait_ms`
    show_retry,   // destroy the splash, show the retry page, start the retries
    stay,         // a failed retry: the retry page and its timer stay
  } kind = ignore;
  std::uint32_t wait_ms = 0;
  bool operator==(const HostCheckedAction&) const = default;
};

// `since_splash`: how long the splash has been up, none when it was never
// shown. `splash_failed`: this check's splash could not be created; its
// failure shows the retry page as a splash's would, so the program never
// sits there with nothing on screen. A failed check whose splash went away
// otherwise (the web app was opened another way) shows nothing.
HostCheckedAction decide_host_checked(std::uint64_t current_generation, std::uint64_t generation, bool healthy,
                                      bool splash_exists, std::optional<std::chrono::steady_clock::duration> since_splash,
                                      bool splash_failed);

// The rest of the splash's minimum time in whole milliseconds, at least 1;
// none once it has passed.
std::optional<std::uint32_t> splash_min_remaining_ms(std::chrono::steady_clock::duration elapsed);

// The splash's "Opening {name}" line starts here, in a window `width` wide,
// given the widths of "Opening " and of the name.
int splash_text_left(int width, int prefix_width, int name_width);

// The progress fill of the 160-pixel track: from 8 % to full over the
// check's 5 s, or a fixed 96 pixels when client-area animations are off.
int splash_progress_width(double seconds_shown, bool animations_on);

}  // namespace vantro
