#pragma once

// Every id of the main window in one place: its private messages, timers,
// hot keys, child controls and tray menu commands, and the constants of the
// single-instance hand-off. Plain numbers, so platform-free code may use them.

#include <chrono>
#include <cstdint>

namespace vantro {

// Window messages (WM_APP is 0x8000). Posted messages carry no data except
// WM_APP_HOST_CHECKED; every other payload travels through a queue or a
// program-wide counter that the handler reads when it runs.
inline constexpr std::uint32_t WM_APP_VOICE_COMMAND = 0x8051;       // a voice socket queued a push-to-talk key
inline constexpr std::uint32_t WM_APP_PAGE_COUNT = 0x8052;          // open pages or voice sockets changed
inline constexpr std::uint32_t WM_APP_KEY_COMMAND = 0x8053;         // a KeyRequest was queued
inline constexpr std::uint32_t WM_APP_HOST_CHECKED = 0x8060;        // wParam generation, lParam 1 healthy / 0
inline constexpr std::uint32_t WM_APP_TRAY = 0x8061;                // tray icon callback, lParam the mouse message
inline constexpr std::uint32_t WM_APP_FORWARDED_ARGUMENT = 0x8062;  // a hand-off text waits in UiState's queue
// The remote-control bar's own window (not the main window, where 0x8061 is
// WM_APP_TRAY): a notice arrived, place and paint again now.
inline constexpr std::uint32_t WM_APP_OVERLAY_REFRESH = 0x8061;

// Timers of the main window (341 belongs to the splash window).
inline constexpr std::uintptr_t TIMER_CLUTCH_POLL = 321;   // 25 ms while Clutch is held
inline constexpr std::uintptr_t TIMER_WHISPER_POLL = 323;  // 15 ms while the Whisper binding exists
inline constexpr std::uintptr_t TIMER_PTT_POLL = 332;      // 20 ms while a push-to-talk key is set
inline constexpr std::uintptr_t TIMER_INVITE_RETRY = 340;  // 10 s after a failed host check
inline constexpr std::uintptr_t TIMER_SPLASH_FRAME = 341;  // 30 ms, on the splash window
inline constexpr std::uintptr_t TIMER_SPLASH_MIN = 342;    // the rest of SPLASH_MIN_TIME
inline constexpr std::uintptr_t TIMER_EXIT_CHECK = 343;    // 3 s idle-exit countdown

inline constexpr std::uint32_t TIMER_CLUTCH_POLL_MS = 25;
inline constexpr std::uint32_t TIMER_WHISPER_POLL_MS = 15;
inline constexpr std::uint32_t TIMER_PTT_POLL_MS = 20;
inline constexpr std::uint32_t TIMER_INVITE_RETRY_MS = 10000;
inline constexpr std::uint32_t TIMER_SPLASH_FRAME_MS = 30;
inline constexpr std::uint32_t TIMER_EXIT_CHECK_MS = 3000;
inline constexpr std::chrono::milliseconds SPLASH_MIN_TIME{600};

// Child controls of the invite window.
inline constexpr int ID_PRIMARY_BUTTON = 100;    // owner-drawn
inline constexpr int ID_LINK_EDIT = 101;         // the link box
inline constexpr int ID_SECONDARY_BUTTON = 102;  // owner-drawn
inline constexpr int ID_LINK_CHECKBOX = 103;     // owner-drawn

// Tray menu commands and the tray icon's id.
inline constexpr int ID_TRAY_OPEN = 200;
inline constexpr int ID_TRAY_SHORTCUTS = 201;
inline constexpr int ID_TRAY_QUIT = 202;
inline constexpr std::uint32_t TRAY_ICON_ID = 1;

// Global hot keys, all registered on the main window. After a change of
// bindings an action may carry any of the stage ids, so handlers compare
// with the id stored in the binding, never with these constants.
inline constexpr int HOTKEY_CLUTCH = 320;
inline constexpr int HOTKEY_WHISPER = 322;
inline constexpr int HOTKEY_ECHO = 324;
inline constexpr int HOTKEY_STAGE_IDS[] = {320, 322, 324, 325, 326, 327};
inline constexpr int HOTKEY_PROBE = 328;
inline constexpr int HOTKEY_MUTE = 330;
inline constexpr int HOTKEY_DEAFEN = 331;

// The single-instance hand-off: a later start sends its argument as
// WM_COPYDATA to the running instance's main window.
inline constexpr std::uint32_t HANDOFF_TAG =
    (std::uint32_t{'V'} << 24) | (std::uint32_t{'N'} << 16) | (std::uint32_t{'T'} << 8) | std::uint32_t{'C'};
inline constexpr std::chrono::milliseconds HANDOFF_RETRY_INTERVAL{100};
inline constexpr std::chrono::seconds HANDOFF_DEADLINE{20};
inline constexpr std::uint32_t HANDOFF_SEND_TIMEOUT_MS = 5000;
inline constexpr std::uint32_t HANDOFF_MAX_BYTES = 16384;

}  // namespace vantro
