#pragma once

// The program-wide Yes/No question put to the user before something is done
// on this PC on a room's behalf, answerable only with the mouse and
// throttled: No without a box while another prompt is up, within 1 s of the
// last one closing, and for 600 s after the same decline key was answered
// No. Runs on the calling thread (a server's blocking pool, never the UI
// thread) and blocks it while the box is up.

#include <string_view>

namespace vantro {

// Caption "VantroChat", question icon. True only for Yes.
bool ask_consent(std::string_view decline_key, std::string_view message);

// Caption "Vantro Wingman", warning icon. True only for Yes.
bool ask_wingman_consent(std::string_view decline_key, std::string_view message);

}  // namespace vantro
