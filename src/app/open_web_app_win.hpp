#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "launch/launch_url.hpp"
#include "base/result.hpp"
#include "app/ui_state_win.hpp"

namespace vantro {

// Opens the web app at `url` in the browser: stops the previous session's
// hot keys and servers, registers the hot keys, starts the local servers
// (each appends its keys to the fragment), hands the finished URL to the
// one-shot /open server and starts the browser in app mode on that address.
// Returns an error text for the caller to show; shows nothing itself.
// UI thread only; the first form works on the thread's ui_state().
[[nodiscard]] Result<void, std::string> open_web_app(HWND main_window, LaunchUrl url);
[[nodiscard]] Result<void, std::string> open_web_app(UiState& state, HWND main_window, LaunchUrl url);

// Store a server handle in its UiState slot and return what the slot held,
// for the caller to drop. UI thread only.
std::optional<ZeroMetricsHandle> set_zero_metrics_handle(UiState& state, std::optional<ZeroMetricsHandle> handle);
std::optional<AccountLinkHandle> set_account_link_handle(UiState& state, std::optional<AccountLinkHandle> handle);
std::optional<WingmanServer> set_wingman_handles(UiState& state, std::optional<WingmanServer> handle);

}  // namespace vantro
