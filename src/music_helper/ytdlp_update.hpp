#pragma once

// Keeping the per-user yt-dlp current with the project's releases: find the
// newest tag, let a new release age before it is taken (the waiting rule),
// check the download against the release's SHA2-256SUMS (and the manifest
// for the pinned release), swap it in without leaving a broken copy, and
// pace the background checks.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "music_helper/tools_folder.hpp"

namespace vantro {

inline constexpr std::string_view RELEASE_LATEST = "https://github.com/yt-dlp/yt-dlp/releases/latest";
inline constexpr std::string_view RELEASE_TAG_PREFIX = "https://github.com/yt-dlp/yt-dlp/releases/tag/";
inline constexpr std::string_view RELEASE_DOWNLOAD_BASE = "https://github.com/yt-dlp/yt-dlp/releases/download/";

inline constexpr FileTicks CHECK_INTERVAL = 864000000000;   // 24 h
inline constexpr FileTicks RETRY_INTERVAL = 36000000000;    // 1 h
inline constexpr FileTicks SEEN_AGE = 1728000000000;        // 2 days
inline constexpr FileTicks RELEASE_AGE = 2592000000000;     // 3 days
inline constexpr uint64_t SUMS_SIZE_LIMIT = 1048576;
inline constexpr uint64_t YTDLP_SIZE_LIMIT = 67108864;

// The manifest text and the accepted Setup copy an acquisition or a choice
// works with: the built-in ones, or a test's.
struct YtdlpSources {
  std::string_view manifest;
  std::optional<std::filesystem::path> setup;
};
YtdlpSources built_in_sources();

struct AcquireOutcome {
  enum Kind { updated, current, waiting } kind;
  std::string tag;
};

// Keeps acquisitions one at a time. Plain mutex, held by RAII.
std::mutex& acquire_lock();

// --- pure rules

// The waiting rule's answer for a tag, given yt-dlp.seen (its text and
// last-write time when readable) and now.
bool waiting_rule_allows(const std::optional<std::string>& seen_text, std::optional<FileTicks> seen_time,
                         std::string_view tag, FileTicks now);

// What to do with the newest tag before any download.
struct ReleaseDecision {
  enum Kind { download, current, waiting, older, bad_pin } kind;
  std::string tag;  // the tag to download (the pinned one on the fallback)
};
ReleaseDecision decide_release(std::string_view tag, bool allowed, const std::optional<Version>& per_user,
                               std::string_view manifest, bool setup_exists, bool exe_is_file);

// The yt-dlp.exe digest of a SHA2-256SUMS text, lower-cased; none without
// a usable line.
std::optional<std::string> sums_digest(std::string_view sums);

// Whether a tools-folder entry is left over from an interrupted acquisition.
bool is_leftover_name(std::string_view name);

// Whether a background check is due, from the two stamps' times.
bool update_due_at(std::optional<FileTicks> checked, std::optional<FileTicks> tried, FileTicks now);

// --- work

// Steps of one acquisition; stamps yt-dlp.checked or yt-dlp.tried.
[[nodiscard]] OsResult<AcquireOutcome> acquire_ytdlp(const std::filesystem::path& tools, bool waiting_rule,
                                                     const YtdlpSources& sources = built_in_sources());

[[nodiscard]] OsResult<void> swap_in_ytdlp(const std::filesystem::path& part, const std::filesystem::path& exe);

bool update_due(const std::filesystem::path& tools);

// The background check (on a thread of its own): only tries the lock.
void ytdlp_update_thread(const std::filesystem::path& tools, const YtdlpSources& sources = built_in_sources());

// Starts ytdlp_update_thread detached; an error when the thread cannot start.
[[nodiscard]] OsResult<void> start_ytdlp_update(std::filesystem::path tools);

}  // namespace vantro
