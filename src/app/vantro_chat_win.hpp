#pragma once

// The program's start: single instance per user profile, the hand-off of a
// later start's argument, the hidden main window and the message loop.

#include <string>
#include <string_view>

namespace vantro {

// The body of the main thread, which is also the only UI thread. Returns the
// process exit code, 0 on every path.
int run_vantro_chat();

// Sends `text` to the running instance of `id` by WM_COPYDATA; true when it
// answered that it took the text. Any thread without a window of its own.
bool hand_off_argument(std::wstring_view text, std::string_view id);

}  // namespace vantro
