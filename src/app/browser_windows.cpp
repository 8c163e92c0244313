#include "app/browser_windows.hpp"

#include <algorithm>
#include <map>

#include "base/utf.hpp"

namespace vantro {

std::u16string_view seen_units(std::u16string_view text, std::size_t buffer_units) {
  // Answered first, because 0 - 1 would wrap to the largest size and let the whole text through.
  if (buffer_units == 0) return {};
  return text.substr(0, std::min(text.size(), buffer_units - 1));
}

bool is_app_browser_window(const WindowCandidate& window, std::uint32_t pid_filter) {
  if (!window.visible) return false;
  if (seen_units(window.class_name, WINDOW_CLASS_BUFFER_UNITS) != BROWSER_WINDOW_CLASS) return false;
  const std::string title = utf16_to_utf8(seen_units(window.title, WINDOW_TITLE_BUFFER_UNITS));
  if (title.compare(0, BROWSER_WINDOW_TITLE_PREFIX.size(), BROWSER_WINDOW_TITLE_PREFIX) != 0) return false;
  return pid_filter == 0 || pid_filter == window.pid;
}

namespace {

std::vector<std::uintptr_t> search(const std::function<std::vector<WindowCandidate>()>& enumerate,
                                   std::uint32_t pid_filter, const std::function<bool(std::uint32_t)>& accept) {
  std::vector<std::uintptr_t> found;
  for (const WindowCandidate& window : enumerate()) {
    if (is_app_browser_window(window, pid_filter) && (pid_filter != 0 || accept(window.pid))) {
      found.push_back(window.handle);
    }
  }
  if (found.empty() && pid_filter != 0) return search(enumerate, 0, accept);
  return found;
}

}  // namespace

std::vector<std::uintptr_t> find_app_browser_windows(
    const std::function<std::vector<WindowCandidate>()>& enumerate, std::uint32_t pid_filter) {
  return search(enumerate, pid_filter, [](std::uint32_t) { return true; });
}

std::vector<std::uintptr_t> find_app_browser_windows_to_close(
    const std::function<std::vector<WindowCandidate>()>& enumerate, std::uint32_t pid_filter,
    const std::function<bool(std::uint32_t pid)>& on_own_profile) {
  // A browser has many windows on few processes: one answer per process.
  std::map<std::uint32_t, bool> known;
  return search(enumerate, pid_filter, [&](std::uint32_t pid) {
    auto [at, added] = known.try_emplace(pid, false);
    if (added) at->second = on_own_profile(pid);
    return at->second;
  });
}

}  // namespace vantro
