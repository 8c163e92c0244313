#pragma once

// The operation "get": one link in, the audio file and what the page shows
// about it out. Spotify and Apple Music links are matched through their
// page's metadata and a video-site search.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "music_helper/music_reason.hpp"

namespace vantro {

inline constexpr uint64_t PAGE_SIZE_LIMIT = 4194304;
inline constexpr double TRACK_LENGTH_LIMIT = 900;
inline constexpr uint64_t TRACK_SIZE_LIMIT = 31457280;

struct Track {
  std::optional<double> duration;
  std::string bytes;
  std::string ext;
  std::string title;
  std::string match;
};

struct TrackFile {
  std::string bytes;
  std::string ext;
};

[[nodiscard]] MusicResult<TrackFile> read_track_file(const std::filesystem::path& folder);

// yt-dlp's output template for a folder: "%" is a format character there,
// so the folder's own "%" are doubled.
std::string output_template(const std::filesystem::path& folder);

// The first line of yt-dlp's --dump-json output (one JSON text per line);
// none when it is not one JSON text.
std::optional<nlohmann::json> parse_track_metadata(std::string_view output);

[[nodiscard]] MusicResult<Track> get_track(std::string_view job, std::string_view text);

}  // namespace vantro
