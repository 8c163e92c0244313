#pragma once

// Where the music helper meets the user: which yt-dlp a music command runs
// (asking before the first download), the "Get music on this PC" switch,
// and the page's request to update yt-dlp now.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "music_helper/music_reason.hpp"
#include "music_helper/ytdlp_update.hpp"

namespace vantro {

inline constexpr std::string_view DOWNLOAD_PROMPT =
    "Download yt-dlp to get music on this PC?\n\n"
    "A VantroChat room asked for it. VantroChat gets the official yt-dlp (about 24 MB) from GitHub and keeps "
    "it up to date.\n\n"
    "No turns \"Get music on this PC\" off.";
inline constexpr std::string_view TURN_ON_PROMPT =
    "Turn on \"Get music on this PC\"?\n\n"
    "A VantroChat room asked for it. While it is on, this PC runs yt-dlp (from GitHub) to get songs for your "
    "rooms and keeps it up to date.\n\n"
    "Only choose Yes if you turned it on yourself.";
inline constexpr std::string_view UPDATE_PROMPT =
    "Update yt-dlp now?\n\n"
    "VantroChat gets the newest yt-dlp from GitHub, even if it came out less than 2 days ago (updates normally "
    "wait 2 days). Use this when music stops working.\n\n"
    "Only choose Yes if you asked for it.";

// Picks between the per-user copy (its version and last-write time) and the
// Setup copy by the manifest's version and date.
enum class CopyChoice { per_user, setup };
CopyChoice choose_copy(const std::optional<Version>& per_user_version, std::optional<FileTicks> per_user_written,
                       std::string_view manifest);

// The yt-dlp to run, or "helper".
[[nodiscard]] MusicResult<std::filesystem::path> ensure_ytdlp(const YtdlpSources& sources = built_in_sources());

// The switch; gives the off state after the call.
[[nodiscard]] OsResult<bool> set_music_helper(bool on);

// {"declined": true} or {"updated": bool, "version": text}, or a reason.
[[nodiscard]] MusicResult<nlohmann::json> update_ytdlp_now(const YtdlpSources& sources = built_in_sources());

}  // namespace vantro
