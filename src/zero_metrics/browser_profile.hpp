#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

// Text set at most once and never changed afterwards; readable from any
// thread once set. Only one thread (the UI thread) sets it.
class SetOnceText {
 public:
  // Sets the text unless it is set already; returns whether it was set now.
  bool set_if_unset(std::string text);
  // None while unset.
  std::optional<std::string_view> get() const noexcept;

 private:
  std::string value_;
  std::atomic<bool> set_{false};
};

// The app's browser profile folder, lower-cased, as the metrics sampler
// looks for it after "--user-data-dir=" on browser command lines. The
// launcher sets it when it records the browser it started.
extern SetOnceText BROWSER_PROFILE_DIR;

// A copy of BROWSER_PROFILE_DIR, none while unset.
std::optional<std::string> browser_profile_dir();

}  // namespace vantro
