#include "music_helper/track_match.hpp"

#include <cmath>
#include <cstdlib>

#include "base/utf.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace {

// Inserted text is not searched again, as the search moves on in the source text. from must not be
// empty, or start would never advance.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

// The standard decimal reading of a 64-bit float over the whole text.
std::optional<double> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  // strtod skips leading white space by itself, so such text has to be refused first.
  if (std::isspace(static_cast<unsigned char>(copy[0]))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // If strtod stops early, something unread is left, as in "12s", and the whole text is refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // strtod also reads hexadecimal, "inf" and "nan"; the decimal form only.
  for (char c : copy)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  return value;
}

std::string strip_suffixes(std::string text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
  for (const auto& w : words)
    if (w == word) return true;
  return false;
}

double share(const std::vector<std::string>& wanted, const std::vector<std::string>& have) {
  // With no wanted words the share is full, so an unknown artist doesn't rule a candidate out.
  if (wanted.empty()) return 1;
  size_t found = 0;
  // Words in have that nobody asked for cost nothing; two of three wanted words found give about
  // 0.67.
  for (const auto& word : wanted) found += contains(have, word) ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(wanted.size());
}

// The duration after the first "Duration" of a description.
std::optional<double> described_duration(std::string_view text) {
  size_t at = text.find("Duration");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the 8 letters of "Duration" and takes the next word: "Duration 3:05 long" gives "3:05",
  // so 185 seconds. With nothing after it, the empty word gives none.
  std::u32string rest = utf8_to_utf32(text.substr(at + 8));
  size_t start = 0;
  while (start < rest.size() && is_white_space(rest[start])) ++start;
  size_t end = start;
  while (end < rest.size() && !is_white_space(rest[end])) ++end;
  return parse_duration(utf32_to_utf8(rest.substr(start, end - start)));
}

}  // namespace

std::optional<std::string> meta_content(std::string_view page, std::string_view key) {
  const std::string needles[] = {"property=\"" + std::string(key) + "\"", "name=\"" + std::string(key) + "\""};
  // The property form is tried first, then name. Each is looked up at its first occurrence only,
  // and one without a complete tag or a content attribute leads on to the next form.
  for (const auto& needle : needles) {
    size_t at = page.find(needle);
    if (at == std::string_view::npos) continue;
    // Going back to the "<" finds a content attribute that stands before the property as well as
    // one after it.
    size_t open = page.rfind('<', at);
    size_t close = page.find('>', at);
    if (open == std::string_view::npos || close == std::string_view::npos) continue;
    std::string_view tag = page.substr(open, close - open);
    constexpr std::string_view attribute = "content=\"";
    size_t content = tag.find(attribute);
    if (content == std::string_view::npos) continue;
    std::string_view value = tag.substr(content + attribute.size());
    if (size_t next = value.find(attribute); next != std::string_view::npos) value = value.substr(0, next);
    if (size_t quote = value.find('"'); quote != std::string_view::npos) value = value.substr(0, quote);
    return decode_entities(value);
  }
  return std::nullopt;
}

std::string decode_entities(std::string_view text) {
  std::string out(text);
  // These two byte pairs and triples are the UTF-8 forms of the no-break space and the narrow
  // no-break space.
  out = replace_all(out, "\xC2\xA0", " ");
  out = replace_all(out, "\xE2\x80\xAF", " ");
  out = replace_all(out, "&nbsp;", " ");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&#39;", "'");
  out = replace_all(out, "&#x27;", "'");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  // The ampersand comes last so that text is decoded only once: "&amp;lt;" becomes "&lt;" and not
  // "<".
  out = replace_all(out, "&amp;", "&");
  return out;
}

std::optional<double> parse_duration(std::string_view raw) {
  std::string_view text = trim_white_space(raw);
  if (text.size() >= 2 && text.substr(0, 2) == "PT") {
    double sum = 0;
    std::string number;
    for (char c : text.substr(2)) {
      if ((c >= '0' && c <= '9') || c == '.') {
        number += c;
        continue;
      }
      double unit = c == 'H' ? 3600 : c == 'M' ? 60 : c == 'S' ? 1 : 0;
      if (unit == 0) return std::nullopt;
      auto value = decimal(number);
      if (!value) return std::nullopt;
      sum += *value * unit;
      number.clear();
    }
    if (!number.empty()) return std::nullopt;
    if (std::isfinite(sum) && sum > 0) return sum;
    return std::nullopt;
  }
  if (text.find(':') != std::string_view::npos) {
    double sum = 0;
    size_t start = 0;
    while (true) {
      size_t colon = text.find(':', start);
      auto piece = decimal(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (!piece) return std::nullopt;
      sum = sum * 60 + *piece;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (std::isfinite(sum) && sum > 0) return sum;
    return std::nullopt;
  }
  auto value = decimal(text);
  if (value && std::isfinite(*value) && *value > 0) return value;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_by_artist(std::string_view text) {
  // The last " by " separates, so "Day by Day by Someone" gives "Day by Day" and "Someone".
  size_t at = text.rfind(" by ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>(std::string(text.substr(0, at)), std::string(text.substr(at + 4)));
}

std::vector<std::string> match_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  // Each character that is not alphanumeric ends a word, so "Don't Stop" gives "don", "t" and
  // "stop". Titles and candidates must both go through here to be comparable.
  for (char32_t c : to_lower_full(utf8_to_utf32(text))) {
    if (is_alphanumeric(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(utf32_to_utf8(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(utf32_to_utf8(word));
  return words;
}

std::optional<double> score_candidate(const std::vector<std::string>& title_words,
                                      const std::vector<std::string>& artist_words, std::optional<double> duration,
                                      const SearchItem& item) {
  const auto words = match_words(item.title + " " + item.channel);
  const double b = share(title_words, words);
  const double c = share(artist_words, words);
  const bool both = duration && item.duration;
  const double d = both ? std::fabs(*duration - *item.duration) : 0;
  // A candidate is refused with under 60 % of the title words, with lengths over 30 seconds apart,
  // or with under half of the artist words, unless both lengths are known and within 10 seconds.
  if (b < 0.6 || (both && d > 30) || (c < 0.5 && !(both && d <= 10))) return std::nullopt;
  // With all words found and lengths 6 seconds apart the score is 2 + 2 + 0.8 = 4.8. When either
  // length is missing, the last term is a fixed 0.5.
  return 2 * c + 2 * b + (both ? 1 - d / 30 : 0.5);
}

std::optional<PageMeta> scrape_page(std::string_view page) {
  auto t = meta_content(page, "og:title");
  if (!t) return std::nullopt;
  std::optional<double> duration;
  // The song tag is read only when music:duration is missing; one that is present but unreadable
  // leaves the length empty.
  if (auto text = meta_content(page, "music:duration")) {
    duration = parse_duration(*text);
  } else if (auto song = meta_content(page, "music:song:duration")) {
    duration = parse_duration(*song);
  }
  constexpr std::string_view on_apple = " on Apple Music";
  auto site = meta_content(page, "og:site_name");
  auto apple_title = meta_content(page, "apple:title");
  // Any one of three signs marks an Apple Music page: the site name, the title's ending or an
  // apple:title tag.
  const bool apple = (site && site->find("Apple Music") != std::string::npos) || t->ends_with(on_apple) ||
                     apple_title.has_value();
  std::string title = *t, artist;
  if (apple) {
    // The ending comes off before the split, as it would otherwise become part of the artist.
    const std::string bare = strip_suffixes(*t, on_apple);
    if (auto split = split_by_artist(bare)) {
      title = split->first;
      artist = split->second;
    }
    // apple:title replaces the title from the split, while the artist found there is kept.
    if (apple_title) title = *apple_title;
    if (!duration) {
      for (const char* key : {"og:description", "apple:description"}) {
        auto description = meta_content(page, key);
        if (!description) continue;
        // A description without a readable length leaves duration empty, and the next one is
        // tried.
        if ((duration = described_duration(*description))) break;
      }
    }
  } else {
    // The artist comes from the description up to its first middle dot, so "Artist · Song" gives
    // "Artist"; failing that from the musician tag, and last from splitting the title at " by ".
    auto description = meta_content(page, "og:description");
    constexpr std::string_view dot = " \xC2\xB7 ";
    if (description && description->find(dot) != std::string::npos) {
      artist = description->substr(0, description->find(dot));
    } else if (auto musician = meta_content(page, "music:musician_description")) {
      artist = *musician;
    } else if (auto split = split_by_artist(*t)) {
      title = split->first;
      artist = strip_suffixes(split->second, on_apple);
    }
  }
  // E2 80 8E is the left-to-right mark in UTF-8; marks at the start are dropped after trimming. A
  // title with nothing else left gives no result at all.
  std::string_view trimmed = trim_white_space(title);
  while (trimmed.substr(0, 3) == "\xE2\x80\x8E") trimmed.remove_prefix(3);
  if (trimmed.empty()) return std::nullopt;
  return PageMeta{std::string(trimmed), std::string(trim_white_space(artist)), duration};
}

std::optional<SearchItem> pick_candidate(const std::vector<SearchItem>& items, std::string_view title,
                                         std::string_view artist, std::optional<double> duration) {
  const auto title_words = match_words(title);
  const auto artist_words = match_words(artist);
  std::optional<SearchItem> best;
  double best_score = 0;
  for (const auto& item : items) {
    auto score = score_candidate(title_words, artist_words, duration, item);
    if (!score) continue;
    // With >= the later of two equal scores wins, so the order of the search results matters.
    if (!best || *score >= best_score) {
      best = item;
      best_score = *score;
    }
  }
  return best;
}

}  // namespace vantro
