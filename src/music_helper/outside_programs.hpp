#pragma once

// How the music helper calls curl.exe of the system folder and yt-dlp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.hpp"
#include "music_helper/child_runner.hpp"
#include "music_helper/music_reason.hpp"

namespace vantro {

inline constexpr std::string_view MUSIC_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) VantroChat";

// %SystemRoot%\System32\curl.exe (C:\Windows when SystemRoot is unset).
std::filesystem::path curl_path();

// One argument of a child's command line from UTF-8 text (a path's is
// path_to_wide).
std::wstring child_argument(std::string_view utf8);

ChildCommand curl_download_command(std::string_view url, const std::filesystem::path& output, uint64_t max_bytes);

// Fetches an https address into the file. An unsuccessful run is "curl
// failed: {trimmed standard error}"; the output folder is not created and a
// partial file is not deleted here.
[[nodiscard]] OsResult<void> curl_download(std::string_view url, const std::filesystem::path& output,
                                           uint64_t max_bytes);

// The error of an unsuccessful curl run.
OsError curl_failure(const ChildOutput& output);

ChildCommand ytdlp_command(const std::filesystem::path& exe, const std::vector<std::string>& extra,
                           std::string_view target);

// The reason a failed yt-dlp run gives the page: network or service trouble
// (or nothing said) is "helper", anything else "not_found".
MusicReason classify_ytdlp_failure(std::string_view standard_error);

// One yt-dlp run: the fixed arguments, the caller's, "--", the target.
[[nodiscard]] MusicResult<ChildOutput> run_ytdlp(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& extra, std::string_view target);

}  // namespace vantro
