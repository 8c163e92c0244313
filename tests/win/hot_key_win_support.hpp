#pragma once

// Typing and message pumping for the hot-key tests under Windows and Wine.

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

namespace vantro::testing {

inline void send_key(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

// The modifiers down, the key held for `hold`, then all up in reverse. The
// main key goes down a second time 60 ms in: Wine can show the first
// key-down to GetAsyncKeyState late and repeats WM_HOTKEY for it, while
// Windows drops the repeat.
inline void hold_keys(std::initializer_list<WORD> modifiers, WORD key,
                      std::chrono::milliseconds hold) {
  for (WORD modifier : modifiers) send_key(modifier, false);
  send_key(key, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  send_key(key, false);
  std::this_thread::sleep_for(hold);
  send_key(key, true);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) send_key(*it, true);
}

inline void tap_keys(std::initializer_list<WORD> modifiers, WORD key) {
  for (WORD modifier : modifiers) send_key(modifier, false);
  send_key(key, false);
  send_key(key, true);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) send_key(*it, true);
}

// Dispatches this thread's messages until `done` or the time is up.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return done();
}

}  // namespace vantro::testing
