#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser_launch/browser_launch.hpp"
#include "zero_metrics/browser.hpp"
#include "zero_metrics/browser_profile.hpp"
#include "zero_metrics/process_info.hpp"

namespace vantro {

class ZeroMetricsHandle;

// The browser process started last; 0 before the first start. Written on
// the UI thread, read by the tray's Quit.
extern std::atomic<uint32_t> BROWSER_PID;

// The program's data folder: %LOCALAPPDATA% joined with "VantroChat", or
// none when the variable is unset or the folder would not be an absolute
// path.
std::optional<std::filesystem::path> data_folder_from(const std::optional<std::wstring>& local_app_data);

// The browser profile folder inside the data folder.
std::filesystem::path browser_profile_folder(const std::filesystem::path& data_folder);
// That folder as browser command lines are matched against it: lower-cased
// UTF-8 text.
std::string browser_profile_text(const std::filesystem::path& data_folder);

// browser-process.json: compact {"pid":…,"created":…}, no line break.
std::string browser_record_json(const Browser& browser);
// Reads the record leniently: members in any order, other members ignored,
// or an array [pid, created]. None when invalid.
std::optional<Browser> parse_browser_record(std::string_view text);

// Creates the data folder and appends the five profile arguments; returns
// the data folder, or none (then nothing was appended). UI thread.
std::optional<std::filesystem::path> add_browser_profile_args(BrowserCommand& command);

// What record_browser_process asks of the system (a seam for tests).
struct BrowserRecordSystem {
  std::function<std::optional<ProcessInfo>(uint32_t pid)> process_info;
  uint32_t own_pid = 0;
};
BrowserRecordSystem system_browser_record();

// Keeps the recorded browser while that exact process still runs, else
// records the launched one in browser-process.json, and publishes the
// record through `publish`. With no data folder it does nothing. Failures
// are silent. UI thread.
void record_browser_process_with(const BrowserRecordSystem& system,
                                 const std::optional<std::filesystem::path>& data_folder, uint32_t pid,
                                 const std::function<void(const Browser&)>& publish);
void record_browser_process(ZeroMetricsHandle& zero, const std::optional<std::filesystem::path>& data_folder,
                            uint32_t pid);

}  // namespace vantro
