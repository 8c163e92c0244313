#include "music_helper/track_search.hpp"

#include <cmath>

#include "base/json_strict.hpp"
#include "base/utf.hpp"
#include "music_helper/music_jobs.hpp"
#include "music_helper/outside_programs.hpp"
#include "music_helper/ytdlp_choice.hpp"
#include "url/unicode.hpp"
#include "url/url.hpp"

namespace vantro {
namespace {

struct HostSource {
  std::string_view host, source;
};
constexpr HostSource MUSIC_HOSTS[] = {
    {"youtu.be", "youtube"},          {"youtube.com", "youtube"},        {"www.youtube.com", "youtube"},
    {"m.youtube.com", "youtube"},     {"music.youtube.com", "youtube"},  {"soundcloud.com", "soundcloud"},
    {"www.soundcloud.com", "soundcloud"}, {"m.soundcloud.com", "soundcloud"}, {"on.soundcloud.com", "soundcloud"},
    {"open.spotify.com", "spotify"},  {"spotify.link", "spotify"},       {"music.apple.com", "apple"},
};
constexpr std::string_view WATCH_PAGE = "https://www.youtube.com/watch?v=";

std::optional<std::string> string_member(const nlohmann::json& entry, const char* name) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Hosts are compared whole, so a subdomain missing from MUSIC_HOSTS is refused. The length limit
// counts raw bytes, before trimming.
std::optional<MusicLink> parse_music_link(std::string_view text) {
  if (text.size() > LINK_TEXT_MAX_BYTES) return std::nullopt;
  auto url = parse_url(trim_white_space(text));
  if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty() || url->port ||
      !url->host)
    return std::nullopt;
  for (const auto& [host, source] : MUSIC_HOSTS)
    if (*url->host == host) return MusicLink{std::string(source), url->href()};
  return std::nullopt;
}

std::optional<std::string> link_source(std::string_view text) {
  auto link = parse_music_link(text);
  if (!link) return std::nullopt;
  return link->source;
}

std::string clean_text(std::string_view text, size_t n) {
  std::u32string kept;
  for (char32_t c : utf8_to_utf32(text)) {
    // Dropped characters are skipped before the count is tested and use up none of n: with n = 3,
    // "a", tab, "bcd" gives "abc".
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    if (kept.size() == n) break;
    kept += c;
  }
  return utf32_to_utf8(kept);
}

std::string clean_query(std::string_view text) {
  std::string cleaned = clean_text(trim_white_space(text), QUERY_MAX_CHARS);
  // Trimmed again because the cut can end on a space, as when character 100 is the gap between two
  // words.
  return std::string(trim_white_space(cleaned));
}

std::optional<SearchItem> search_item_from_entry(const nlohmann::json& entry) {
  auto url = string_member(entry, "webpage_url");
  if (!url) url = string_member(entry, "url");
  if (!url) return std::nullopt;
  // An entry may carry something other than a full address; an 11-byte id is then made into a
  // watch link. Either way link_source below has the last word.
  if (!url->starts_with("https://")) {
    auto id = string_member(entry, "id");
    if (id && id->size() == 11) url = std::string(WATCH_PAGE) + *id;
  }
  auto source = link_source(*url);
  if (!source || (*source != "youtube" && *source != "soundcloud")) return std::nullopt;
  SearchItem item;
  item.title = clean_text(string_member(entry, "title").value_or(""), ITEM_TEXT_MAX_CHARS);
  if (item.title.empty()) return std::nullopt;
  auto channel = string_member(entry, "channel");
  if (!channel) channel = string_member(entry, "uploader");
  item.channel = clean_text(channel.value_or(""), ITEM_TEXT_MAX_CHARS);
  if (auto it = entry.find("duration"); it != entry.end() && it->is_number()) {
    double seconds = it->get<double>();
    // A negative length is left out, and -0.0, which passes the >= test, is stored as plain 0.0.
    if (std::isfinite(seconds) && seconds >= 0) item.duration = seconds == 0 ? 0.0 : seconds;
  }
  item.url = *url;
  item.source = *source;
  return item;
}

std::vector<SearchItem> parse_search_entries(std::string_view output) {
  std::vector<SearchItem> items;
  if (!json_text_is_bounded(output)) return items;
  auto value = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return items;
  auto entries = value.find("entries");
  if (entries == value.end() || !entries->is_array()) return items;
  for (const auto& entry : *entries) {
    if (items.size() == SEARCH_LIMIT) break;
    if (auto item = search_item_from_entry(entry)) items.push_back(std::move(*item));
  }
  return items;
}

MusicResult<std::vector<SearchItem>> run_search(const std::filesystem::path& ytdlp, std::string_view query,
                                                std::string_view provider) {
  const std::string target = std::string(provider) + ":" + std::string(query);
  auto run = run_ytdlp(ytdlp, {"--flat-playlist", "--dump-single-json"}, target);
  if (!run) return run.error();
  return parse_search_entries(run->standard_output);
}

MusicResult<std::vector<SearchItem>> search_music(std::string_view job, std::string_view text) {
  auto id = begin_music_job(job);
  if (!id) return MusicReason::helper;
  // The steps sit in a lambda so that each of their returns still reaches end_music_job. An empty
  // query returns before ensure_ytdlp, which could ask the user about a download.
  auto result = [&]() -> MusicResult<std::vector<SearchItem>> {
    const std::string query = clean_query(text);
    if (query.empty()) return std::vector<SearchItem>{};
    auto ytdlp = ensure_ytdlp();
    if (!ytdlp) return ytdlp.error();
    auto found = run_search(*ytdlp, query, "ytsearch5");
    if (!found || !found->empty()) return found;
    auto fallback = run_search(*ytdlp, query, "scsearch5");
    // The first search did run and found nothing, so a failed fallback is reported as no results,
    // not as an error.
    if (!fallback) return std::vector<SearchItem>{};
    return fallback;
  }();
  end_music_job(*id);
  return result;
}

}  // namespace vantro
