#pragma once

// Where yt-dlp lives and what the program knows about its copies: the
// per-user tools folder with its state files, the copy the setup program
// puts beside the program (accepted only when its digest matches the
// built-in manifest), release versions and dates, and the marker of the
// "Get music on this PC" switch.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.hpp"

namespace vantro {

// Ticks of 100 ns since 1601-01-01 UTC (a FILETIME as one number).
using FileTicks = int64_t;

// A release version: 3 or 4 numbers, compared number by number; a list that
// is a prefix of the other is older.
using Version = std::vector<uint64_t>;

// %LOCALAPPDATA%\VantroChat\tools. Naming it creates nothing.
[[nodiscard]] OsResult<std::filesystem::path> tools_dir();

// A file for the music helper: present, and, links followed, neither a
// folder nor a link.
bool is_file(const std::filesystem::path& path);

// True while tools\helper-off exists (anything under that name).
bool music_helper_off();

// on: deletes the marker (a missing one is fine); off: creates the tools
// folder and writes an empty marker in place.
[[nodiscard]] OsResult<void> set_helper_off(bool on);

// tools\yt-dlp.exe is a file, or the Setup copy was accepted.
bool ytdlp_available();

// The built-in manifest text.
std::string_view ytdlp_manifest();

// The second word of the first line whose first word is the key and that
// has a second word; words are split at Unicode white space.
std::optional<std::string> manifest_value(std::string_view manifest, std::string_view key);

// <program folder>\tools\yt-dlp.exe when its SHA-256 equals the manifest's
// yt-dlp.exe digest (64 characters), else none.
std::optional<std::filesystem::path> find_setup_copy(const std::filesystem::path& program_file,
                                                     std::string_view manifest);

// The accepted Setup copy, decided once per process from the running
// program's folder and the built-in manifest.
const std::optional<std::filesystem::path>& setup_copy();

std::optional<Version> parse_version(std::string_view text);

// 00:00 UTC of the date a tag names, in ticks; days beyond the month's
// length roll over (2026.02.31 is 3 March); before 1970 gives none.
std::optional<FileTicks> tag_date(std::string_view text);

// The version of the per-user copy: tools\yt-dlp.exe must be a file, and
// tools\yt-dlp.version, trimmed, must parse.
std::optional<Version> installed_version(const std::filesystem::path& tools);

}  // namespace vantro
