#pragma once

// Reading a track's title, artist and length out of a music service's page
// (a text search of its meta tags, not an HTML parser), and picking the
// search result that matches it best.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music_helper/track_search.hpp"

namespace vantro {

struct PageMeta {
  std::string title;  // never empty
  std::string artist;
  std::optional<double> duration;
};

std::optional<std::string> meta_content(std::string_view page, std::string_view key);
std::string decode_entities(std::string_view text);
std::optional<double> parse_duration(std::string_view text);
std::optional<std::pair<std::string, std::string>> split_by_artist(std::string_view text);
std::vector<std::string> match_words(std::string_view text);
std::optional<double> score_candidate(const std::vector<std::string>& title_words,
                                      const std::vector<std::string>& artist_words, std::optional<double> duration,
                                      const SearchItem& item);
std::optional<PageMeta> scrape_page(std::string_view page);
std::optional<SearchItem> pick_candidate(const std::vector<SearchItem>& items, std::string_view title,
                                         std::string_view artist, std::optional<double> duration);

}  // namespace vantro
