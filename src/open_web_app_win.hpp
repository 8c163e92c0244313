#pragma once

#include <windows.h>

#include <string>

#include "launch_url.hpp"
#include "result.hpp"

namespace vantro {

// Opens the web app at `url` in the browser: stops the previous session's
// hot keys and servers, registers the hot keys, starts the local servers
// (each appends its keys to the fragment), hands the finished URL to the
// one-shot /open server and starts the browser in app mode on that address.
// Returns an error text for the caller to show; shows nothing itself.
// UI thread only.
[[nodiscard]] Result<void, std::string> open_web_app(HWND main_window, LaunchUrl url);

}  // namespace vantro
