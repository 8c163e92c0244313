#pragma once

// The program-wide Yes/No question put to the user before something is done
// on this PC on a room's behalf, answerable only with the mouse and
// throttled: No without a box while another prompt is up, within 1 s of the
// last one closing, and for 600 s after the same decline key was answered
// No. Runs on the calling thread (a server's blocking pool, never the UI
// thread) and blocks it while the box is up.

#include <chrono>
#include <functional>
#include <string_view>

namespace vantro {

// Caption "VantroChat", question icon. True only for Yes.
bool ask_consent(std::string_view decline_key, std::string_view message);

// Caption "Vantro Wingman", warning icon. True only for Yes.
bool ask_wingman_consent(std::string_view decline_key, std::string_view message);

// The box itself: a system Yes/No message box without an owner, with No as
// the default button, always on top, that ignores the keyboard while it is
// up. True only for Yes; No without a box when the keyboard cannot be shut
// out. Blocks the calling thread. (Linux: no box, always No.)
enum class ConsentIcon { question, warning };
bool show_yes_no(std::string_view message, std::string_view caption, ConsentIcon icon);

// What the throttles use to show a box and to read the monotonic clock.
// Tests put in a scripted box and a clock of their own before asking; an
// empty member keeps the real one.
struct ConsentSeams {
  std::function<bool(std::string_view message, std::string_view caption, ConsentIcon icon)> box;
  std::function<std::chrono::steady_clock::time_point()> clock;
};
void set_consent_seams(ConsentSeams seams);

}  // namespace vantro
