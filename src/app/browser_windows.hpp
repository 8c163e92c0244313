#pragma once

// Which top-level windows are the app's browser windows: the tray finds
// them by class and title, preferably of the browser process it started, to
// bring one to the front or to close them all. Platform-free; the
// enumeration itself is tray_win.cpp's.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro {

inline constexpr std::u16string_view BROWSER_WINDOW_CLASS = u"Chrome_WidgetWin_1";
inline constexpr std::string_view BROWSER_WINDOW_TITLE_PREFIX = "VantroChat";
// The class name and title are read into buffers of these many UTF-16
// units, so at most one unit fewer is seen.
inline constexpr std::size_t WINDOW_CLASS_BUFFER_UNITS = 64;
inline constexpr std::size_t WINDOW_TITLE_BUFFER_UNITS = 128;

// One top-level window as the enumeration sees it.
struct WindowCandidate {
  std::uintptr_t handle = 0;
  bool visible = false;
  std::u16string class_name;  // as read, at most WINDOW_CLASS_BUFFER_UNITS - 1 units
  std::u16string title;       // as read, at most WINDOW_TITLE_BUFFER_UNITS - 1 units
  std::uint32_t pid = 0;
};

// What a buffer of `buffer_units` receives of a text: its first units, one
// fewer than the buffer, the rest cut off.
std::u16string_view seen_units(std::u16string_view text, std::size_t buffer_units);

// Visible, the class exactly "Chrome_WidgetWin_1", the title (decoded with
// U+FFFD for unpaired surrogates) beginning with "VantroChat" in this case,
// and the process filter 0 or equal to the window's process.
bool is_app_browser_window(const WindowCandidate& window, std::uint32_t pid_filter);

// The matching windows in enumeration order. With a filter that matches
// nothing, once more over every process: the browser may have handed its
// window to another of its processes.
std::vector<std::uintptr_t> find_app_browser_windows(
    const std::function<std::vector<WindowCandidate>()>& enumerate, std::uint32_t pid_filter);

// The same search for closing: a search over every process keeps only the
// windows whose process `on_own_profile` accepts (a browser started on the
// program's own profile), so a user's ordinary browser window that shows
// the web app is never closed. `on_own_profile` is asked once per process.
std::vector<std::uintptr_t> find_app_browser_windows_to_close(
    const std::function<std::vector<WindowCandidate>()>& enumerate, std::uint32_t pid_filter,
    const std::function<bool(std::uint32_t pid)>& on_own_profile);

}  // namespace vantro
