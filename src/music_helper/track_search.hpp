#pragma once

// Track search on the video site and SoundCloud through yt-dlp, the text
// cleaners of the music helper, and which music service a link belongs to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_helper/music_reason.hpp"

namespace vantro {

inline constexpr size_t SEARCH_LIMIT = 5;
inline constexpr size_t QUERY_MAX_CHARS = 100;
inline constexpr size_t ITEM_TEXT_MAX_CHARS = 120;
inline constexpr size_t LINK_TEXT_MAX_BYTES = 1024;

struct SearchItem {
  std::optional<double> duration;
  std::string title;
  std::string channel;
  std::string url;
  std::string source;  // "youtube" or "soundcloud"
};

// A supported link: its service ("youtube", "soundcloud", "spotify",
// "apple") and the address as the URL parser serializes it, which is what
// the outside programs get (they may read the raw text differently).
struct MusicLink {
  std::string source;
  std::string href;
};
std::optional<MusicLink> parse_music_link(std::string_view text);
std::optional<std::string> link_source(std::string_view text);

// Drops U+0000..U+001F and U+007F..U+009F, keeps the first n characters;
// no trimming.
std::string clean_text(std::string_view text, size_t n);
std::string clean_query(std::string_view text);

std::optional<SearchItem> search_item_from_entry(const nlohmann::json& entry);
std::vector<SearchItem> parse_search_entries(std::string_view output);

[[nodiscard]] MusicResult<std::vector<SearchItem>> run_search(const std::filesystem::path& ytdlp,
                                                              std::string_view query, std::string_view provider);

// The operation "search": up to five items, from SoundCloud when the video
// site has none.
[[nodiscard]] MusicResult<std::vector<SearchItem>> search_music(std::string_view job, std::string_view text);

}  // namespace vantro
