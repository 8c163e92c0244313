/*
 * Turns a music link into the bytes of an audio file with its title and length. get_track
 * registers the job and runs track_steps on the same thread, so a cancel can reach the child
 * processes started there. A Spotify or Apple Music link is first exchanged for a matching video
 * link; yt-dlp then reads the metadata and, if the track is not too long, downloads it into a
 * folder made for this request. The file is read into memory before that folder is removed.
 */
#include "music_helper/track_download.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/json_strict.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "music_helper/music_jobs.hpp"
#include "music_helper/outside_programs.hpp"
#include "music_helper/tools_folder.hpp"
#include "music_helper/track_match.hpp"
#include "music_helper/track_search.hpp"
#include "music_helper/ytdlp_choice.hpp"

namespace vantro {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AUDIO_EXTENSIONS[] = {"m4a", "mp3", "ogg", "aac", "wav", "webm", "opus", "flac"};

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Title "Song" and channel "Band" give “Song” · Band; without a channel only the quoted title is
// left.
std::string match_text(const SearchItem& item) {
  std::string text = "\xE2\x80\x9C" + item.title + "\xE2\x80\x9D";
  if (!item.channel.empty()) text += " \xC2\xB7 " + item.channel;
  return text;
}

// Tries up to 20 times with 100 ms between attempts, so a folder that cannot be deleted holds the
// caller for about two seconds and is then left behind without an error.
void remove_folder(const fs::path& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) return;
    std::error_code gone;
    (void)fs::status(folder, gone);
    if (gone) return;  // nothing left to remove
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The page of a Spotify or Apple Music link: the title, artist and length
// it names, matched against a video-site search.
struct Matched {
  std::string link, title, match;
  std::optional<double> duration;
};

MusicResult<Matched> match_service_page(const fs::path& ytdlp, const std::string& link) {
  auto tools = tools_dir();
  // The folder has to exist before curl runs, because curl_download does not create it.
  if (!tools || !create_folders(*tools)) return MusicReason::helper;
  auto uuid = try_new_uuid_v4();
  if (!uuid) return MusicReason::helper;
  const fs::path page_file = *tools / ("page." + *uuid + ".part");
  auto fetched = curl_download(link, page_file, PAGE_SIZE_LIMIT);
  // One byte more than the limit is asked for, so that a page of exactly the limit can be told
  // from a longer one in the size check below.
  OsResult<std::string> page = fetched ? read_file_prefix(page_file, PAGE_SIZE_LIMIT + 1)
                                       : OsResult<std::string>(std::move(fetched).error());
  // Runs after a failed fetch too, since curl_download leaves a partial file in place.
  remove_file_quietly(page_file);
  // curl before 8.4.0 lets a page of unknown size run past its limit.
  if (!page || page->size() > PAGE_SIZE_LIMIT || !is_valid_utf8(*page)) return MusicReason::helper;
  auto meta = scrape_page(*page);
  if (!meta) return MusicReason::not_found;
  std::string query = meta->artist.empty() ? meta->title : meta->artist + " - " + meta->title;
  query = clean_query(query);
  // The "ytsearch5:" prefix makes yt-dlp search and return up to five results, and --flat-playlist
  // lists them without opening each video.
  auto search = run_ytdlp(ytdlp, {"--flat-playlist", "--dump-single-json"}, "ytsearch5:" + query);
  if (!search) return search.error();
  auto chosen = pick_candidate(parse_search_entries(search->standard_output), meta->title, meta->artist,
                               meta->duration);
  if (!chosen) return MusicReason::not_found;
  // The address found by the search passes through the same parser as the user's own link, and its
  // href is what later runs receive.
  auto chosen_link = parse_music_link(chosen->url);
  if (!chosen_link) return MusicReason::not_found;
  // The page title goes into a header: cleaned and cut like other outside text.
  return Matched{chosen_link->href, clean_text(meta->title, ITEM_TEXT_MAX_CHARS), match_text(*chosen),
                 meta->duration};
}

}  // namespace

// Reads just the first line of the output, without the CR of a Windows line end. Text that is not
// JSON gives none instead of an exception, but a valid value that is not an object is returned, so
// the caller must check is_object() before looking up keys.
std::optional<nlohmann::json> parse_track_metadata(std::string_view output) {
  std::string_view first = output.substr(0, output.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (!json_text_is_bounded(first)) return std::nullopt;
  auto info = nlohmann::json::parse(first.begin(), first.end(), nullptr, false);
  if (info.is_discarded()) return std::nullopt;
  return info;
}

namespace {

MusicResult<Track> track_steps(std::string_view text) {
  auto link = parse_music_link(text);
  if (!link) return MusicReason::not_found;
  auto ytdlp = ensure_ytdlp();
  if (!ytdlp) return ytdlp.error();
  // For a direct link the title and match stay empty and the length unknown; the metadata below
  // fills in the title and length where it can.
  Matched matched{link->href, "", "", std::nullopt};
  if (link->source == "spotify" || link->source == "apple") {
    auto found = match_service_page(*ytdlp, link->href);
    if (!found) return found.error();
    matched = std::move(found).value();
  }
  auto metadata = run_ytdlp(*ytdlp, {"--skip-download", "--dump-json"}, matched.link);
  if (!metadata) return metadata.error();
  auto parsed = parse_track_metadata(metadata->standard_output);
  if (!parsed) return MusicReason::not_found;
  const nlohmann::json& info = *parsed;

  // The length of the video itself replaces the one from the service page: a page length of 200
  // and a metadata duration of 215 give 215. A missing, non-numeric, negative or non-finite
  // duration leaves the page's value standing.
  std::optional<double> duration = matched.duration;
  if (info.is_object()) {
    if (auto it = info.find("duration"); it != info.end() && it->is_number()) {
      double seconds = it->get<double>();
      if (std::isfinite(seconds) && seconds >= 0) duration = seconds;
    }
  }
  if (duration && *duration > TRACK_LENGTH_LIMIT) return MusicReason::too_long;

  std::string title = matched.title;
  // A title from the service page wins; otherwise the metadata's "track" is preferred to its
  // "title", which names the whole video.
  if (title.empty()) {
    std::string found;
    if (info.is_object()) {
      if (auto track = info.find("track"); track != info.end() && track->is_string()) {
        found = track->get<std::string>();
      } else if (auto name = info.find("title"); name != info.end() && name->is_string()) {
        found = name->get<std::string>();
      }
    }
    title = clean_text(found, ITEM_TEXT_MAX_CHARS);
  }

  auto tools = tools_dir();
  if (!tools) return MusicReason::helper;
  auto uuid = try_new_uuid_v4();
  if (!uuid) return MusicReason::helper;
  const fs::path folder = *tools / ("audio-" + *uuid);
  if (!create_folders(folder)) return MusicReason::helper;
  // The format list is tried from left to right: m4a first, then Opus, then whatever audio is
  // best. The size and length limits make yt-dlp skip a track, and a successful run that leaves no
  // audio file ends as not_found in read_track_file.
  auto download = run_ytdlp(*ytdlp,
                            {"-f", "bestaudio[ext=m4a]/bestaudio[acodec=opus]/bestaudio", "--max-filesize", "30M",
                             "--match-filter", "duration<=900", "-o", output_template(folder)},
                            matched.link);
  MusicResult<TrackFile> file = download ? read_track_file(folder) : MusicResult<TrackFile>(download.error());
  // Done whether the download worked or not; by now the bytes are in memory, so the result no
  // longer needs the folder.
  remove_folder(folder);
  if (!file) return file.error();
  return Track{duration, std::move(file->bytes), std::move(file->ext), std::move(title), std::move(matched.match)};
}

}  // namespace

// yt-dlp reads "%" in an output path as the start of a field, so one in the folder's name is
// doubled: "50%" becomes "50%%". The "%(ext)s" added afterwards stays single, for yt-dlp to
// replace with the file's extension.
std::string output_template(const fs::path& folder) {
  std::string text;
  for (char c : path_to_utf8(folder)) {
    text += c;
    if (c == '%') text += '%';
  }
  // Back to a path through UTF-8: MinGW reads a narrow string in the ANSI
  // code page, which would hand yt-dlp another folder.
  return path_to_utf8(join_path(path_from_utf8(text), L"track.%(ext)s"));
}

// The first file with a known audio extension decides the result, even when it is empty or too
// large. Other names are passed over: "track.m4a.part" counts as "part", and ".m4a" has nothing
// before its dot.
MusicResult<TrackFile> read_track_file(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  if (error) return MusicReason::helper;
  for (; it != end; it.increment(error)) {
    if (error) return MusicReason::helper;
    const std::string name = path_to_utf8(it->path().filename());
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    bool audio = false;
    for (auto known : AUDIO_EXTENSIONS) audio = audio || ext == known;
    if (!audio) continue;
    std::error_code size_error;
    const auto size = fs::file_size(it->path(), size_error);
    if (size_error) return MusicReason::helper;
    if (size == 0 || size > TRACK_SIZE_LIMIT) return MusicReason::not_found;
    // The size was taken before the file is opened, so the read has its own bound.
    auto bytes = read_file_prefix(it->path(), TRACK_SIZE_LIMIT + 1);
    if (!bytes) return MusicReason::helper;
    return TrackFile{std::move(*bytes), ext};
  }
  return MusicReason::not_found;
}

MusicResult<Track> get_track(std::string_view job, std::string_view text) {
  auto id = begin_music_job(job);
  if (!id) return MusicReason::helper;
  auto result = track_steps(text);
  // Uses the id that begin_music_job returned, not `job`: the two differ when the text is empty or
  // longer than 64 characters. Each error return inside track_steps comes back through here, so
  // the thread does not keep a finished job as its current one.
  end_music_job(*id);
  return result;
}

}  // namespace vantro
