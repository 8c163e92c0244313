#include "music_helper/ytdlp_update.hpp"

#include <memory>

#include "base/detached_thread.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/sha256.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "music_helper/child_runner.hpp"
#include "music_helper/music_seams.hpp"
#include "music_helper/outside_programs.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace fs = std::filesystem;

namespace {

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::optional<FileTicks> file_ticks(const fs::path& path) {
  auto ticks = last_write_ticks(path);
  if (!ticks) return std::nullopt;
  return *ticks;
}

// A downloaded file read back at most to its limit: curl before 8.4.0 lets a
// transfer of unknown size run past --max-filesize.
OsResult<std::string> read_download(const fs::path& path, uint64_t limit) {
  // One byte more than the limit is asked for, so a file of exactly limit bytes passes and a
  // longer one shows itself without being read whole.
  auto bytes = read_file_prefix(path, static_cast<size_t>(limit) + 1);
  if (!bytes) return bytes;
  if (bytes->size() > limit)
    return OsError::make(ErrorKind::invalid_data, "download larger than " + std::to_string(limit) + " bytes");
  return bytes;
}

// Asks for headers only and follows up to 5 redirects, https at each hop. The headers go to NUL,
// so standard output holds just the final address, which names the newest release.
ChildCommand probe_command() {
  ChildCommand command{curl_path(), {}};
  for (std::string_view argument : {std::string_view("-fsSIL"), std::string_view("--proto"),
                                    std::string_view("=https"), std::string_view("--proto-redir"),
                                    std::string_view("=https"), std::string_view("--max-redirs"),
                                    std::string_view("5"), std::string_view("--max-time"), std::string_view("60"),
                                    std::string_view("-A"), MUSIC_USER_AGENT, std::string_view("-o"),
                                    std::string_view("NUL"), std::string_view("-w"),
                                    std::string_view("%{url_effective}"), std::string_view("--"), RELEASE_LATEST})
    command.arguments.push_back(child_argument(argument));
  return command;
}

OsResult<std::string> probe_latest_tag() {
  auto run = run_child(probe_command());
  if (!run) return std::move(run).error();
  if (!run->success) return curl_failure(*run);
  std::string_view address = trim_white_space(run->standard_output);
  // The tag is what follows the prefix: an address ending in /releases/tag/2025.01.15 gives
  // "2025.01.15". Requiring a parsable version keeps other text out of the download address and
  // the version file built from it.
  if (address.substr(0, RELEASE_TAG_PREFIX.size()) != RELEASE_TAG_PREFIX)
    return OsError::make(ErrorKind::invalid_data, "no release tag");
  std::string_view tag = address.substr(RELEASE_TAG_PREFIX.size());
  if (!parse_version(tag)) return OsError::make(ErrorKind::invalid_data, "no release tag");
  return std::string(tag);
}

void delete_leftovers(const fs::path& tools) {
  std::error_code error;
  for (fs::directory_iterator it(tools, error), end; !error && it != end; it.increment(error)) {
    if (is_leftover_name(path_to_utf8(it->path().filename()))) remove_file_quietly(it->path());
  }
}

// The last-write time of yt-dlp.seen tells when the tag was first seen, so the file is written
// only when the tag changes; rewriting it on each check would restart the wait. The old text is
// what gets judged, so a tag seen for the first time is refused.
bool allowed_by_waiting_rule(const fs::path& tools, std::string_view tag, FileTicks now) {
  const fs::path seen = tools / "yt-dlp.seen";
  std::optional<std::string> text;
  if (auto read = read_file_prefix(seen, 4096); read) text = std::move(read).value();
  std::optional<FileTicks> time;
  if (text && *text == tag) time = file_ticks(seen);
  if (!text || *text != tag) (void)write_whole_file(seen, tag);
  return waiting_rule_allows(text, time, tag, now);
}

OsResult<AcquireOutcome> download_release(const fs::path& tools, const std::string& tag,
                                          const YtdlpSources& sources) {
  auto uuid = try_new_uuid_v4();
  if (!uuid) return std::move(uuid).error();
  const fs::path sums = tools / ("SHA2-256SUMS." + *uuid + ".part");
  const fs::path part = tools / ("yt-dlp." + *uuid + ".part");
  const fs::path vpart = tools / ("yt-dlp.version." + *uuid + ".part");
  // A lambda, so that the three temporary files are removed after any outcome. After a successful
  // swap the exe and version parts have already been renamed away.
  auto steps = [&]() -> OsResult<AcquireOutcome> {
    const std::string base = std::string(RELEASE_DOWNLOAD_BASE) + tag + "/";
    if (auto fetched = curl_download(base + "SHA2-256SUMS", sums, SUMS_SIZE_LIMIT); !fetched)
      return std::move(fetched).error();
    auto sums_text = read_download(sums, SUMS_SIZE_LIMIT);
    if (!sums_text) return std::move(sums_text).error();
    auto expected = sums_digest(*sums_text);
    if (!expected) return OsError::make(ErrorKind::invalid_data, "no yt-dlp.exe line in SHA2-256SUMS");
    if (auto fetched = curl_download(base + "yt-dlp.exe", part, YTDLP_SIZE_LIMIT); !fetched)
      return std::move(fetched).error();
    auto exe_bytes = read_download(part, YTDLP_SIZE_LIMIT);
    if (!exe_bytes) return std::move(exe_bytes).error();
    const std::string digest = to_hex(sha256(*exe_bytes));
    // Frees the buffer, up to 64 MiB, as only the digest is needed from here on.
    exe_bytes->clear();
    exe_bytes->shrink_to_fit();
    bool matches = digest == *expected;
    // The release pinned in the manifest must match the manifest's digest as well, when there is
    // one; other releases are checked against SHA2-256SUMS alone.
    if (matches && manifest_value(sources.manifest, "version") == tag) {
      auto pinned = manifest_value(sources.manifest, "yt-dlp.exe");
      if (pinned && digest != *pinned) matches = false;
    }
    if (!matches) return OsError::make(ErrorKind::invalid_data, "yt-dlp.exe does not match SHA2-256SUMS");
    if (auto written = write_whole_file(vpart, tag); !written) return std::move(written).error();
    // The download can take long, so the switch is read again at the last point before the
    // installed copy is touched.
    if (music_helper_off()) return OsError::make(ErrorKind::other, "Get music on this PC is off");
    // The exe goes in before its version text, so a failed swap leaves the old exe with the old
    // version. The text was written to a part file beforehand, leaving just a rename to do here.
    if (auto swapped = swap_in_ytdlp(part, tools / "yt-dlp.exe"); !swapped) return std::move(swapped).error();
    if (auto renamed = replace_file(vpart, tools / "yt-dlp.version"); !renamed) return std::move(renamed).error();
    return AcquireOutcome{AcquireOutcome::updated, tag};
  };
  auto result = steps();
  remove_file_quietly(sums);
  remove_file_quietly(part);
  remove_file_quietly(vpart);
  return result;
}

OsResult<AcquireOutcome> acquire_steps(const fs::path& tools, bool waiting_rule, const YtdlpSources& sources) {
  const fs::path exe = tools / "yt-dlp.exe";
  const FileTicks now = music_now();
  if (auto made = create_folders(tools); !made) return std::move(made).error();
  {
    // delete_leftovers ignores listing errors, so an unreadable folder is caught here, before any
    // network use.
    std::error_code error;
    fs::directory_iterator listing(tools, error);
    if (error) return OsError::from_code(error.value());
  }
  delete_leftovers(tools);
  auto tag = probe_latest_tag();
  if (!tag) return std::move(tag).error();
  const bool allowed = !waiting_rule || allowed_by_waiting_rule(tools, *tag, now);
  auto decision = decide_release(*tag, allowed, installed_version(tools), sources.manifest,
                                 sources.setup.has_value(), is_file(exe));
  switch (decision.kind) {
    case ReleaseDecision::older:
      return OsError::make(ErrorKind::invalid_data, "the newest release " + *tag + " is older than the copy here");
    case ReleaseDecision::current: return AcquireOutcome{AcquireOutcome::current, *tag};
    case ReleaseDecision::waiting: return AcquireOutcome{AcquireOutcome::waiting, *tag};
    case ReleaseDecision::bad_pin: return OsError::make(ErrorKind::invalid_data, "invalid data");
    case ReleaseDecision::download: break;
  }
  return download_release(tools, decision.tag, sources);
}

}  // namespace

YtdlpSources built_in_sources() { return YtdlpSources{ytdlp_manifest(), setup_copy()}; }

// The mutex is not recursive, and acquire_ytdlp does not take it: the caller locks once around the
// whole acquisition.
std::mutex& acquire_lock() {
  static std::mutex lock;
  return lock;
}

bool waiting_rule_allows(const std::optional<std::string>& seen_text, std::optional<FileTicks> seen_time,
                         std::string_view tag, FileTicks now) {
  // Two waits must both be over: SEEN_AGE since this PC first saw the tag and RELEASE_AGE since
  // the tag's own date. A tag dated the 10th and first seen that day passes two days on the 12th
  // but is held until the 13th. A seen time in the future, as after the clock was set back, counts
  // as not waited.
  if (!seen_text || *seen_text != tag) return false;
  if (!seen_time || *seen_time > now || now - *seen_time < SEEN_AGE) return false;
  auto date = tag_date(tag);
  FileTicks earliest = 0;
  if (!date || __builtin_add_overflow(*date, RELEASE_AGE, &earliest)) return false;
  return now >= earliest;
}

ReleaseDecision decide_release(std::string_view tag, bool allowed, const std::optional<Version>& per_user,
                               std::string_view manifest, bool setup_exists, bool exe_is_file) {
  const auto pinned = manifest_value(manifest, "version");
  const auto manifest_version = pinned ? parse_version(*pinned) : std::nullopt;
  const auto version = parse_version(tag);
  // The order of the tests matters: a tag older than the per-user copy or the manifest is refused
  // even when allowed is true, so a manual update cannot go backwards.
  if (version && ((per_user && *version < *per_user) || (manifest_version && *version < *manifest_version)))
    return {ReleaseDecision::older, std::string(tag)};
  if ((per_user && version && *per_user == *version) ||
      (!per_user && setup_exists && manifest_version && version && *manifest_version == *version))
    return {ReleaseDecision::current, std::string(tag)};
  if (allowed) return {ReleaseDecision::download, std::string(tag)};
  // A refused tag can wait while some copy is there to run. With none, the pinned release is taken
  // instead: newest 2025.03.10, pinned 2025.02.01 and no copy gives a download of 2025.02.01.
  if (exe_is_file || setup_exists) return {ReleaseDecision::waiting, std::string(tag)};
  if (!manifest_version) return {ReleaseDecision::bad_pin, std::string(tag)};
  return {ReleaseDecision::download, *pinned};
}

std::optional<std::string> sums_digest(std::string_view sums) {
  size_t start = 0;
  // Each line is a digest, white space and a file name, perhaps with a leading '*'. The first line
  // naming yt-dlp.exe with 64 hex digits wins; a malformed one is passed over and the search goes
  // on. Lower-casing lets the caller compare the digests as plain text.
  while (start <= sums.size()) {
    size_t end = sums.find('\n', start);
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = trim_white_space(sums.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    size_t gap = 0;
    while (gap < line.size() && !is_ascii_space(line[gap])) ++gap;
    std::string_view token = line.substr(0, gap);
    std::string_view rest = gap < line.size() ? trim_white_space(line.substr(gap + 1)) : std::string_view();
    while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    if (rest == "yt-dlp.exe" && is_hex_digest(token)) {
      std::string digest(token);
      for (char& c : digest)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      return digest;
    }
  }
  return std::nullopt;
}

bool is_leftover_name(std::string_view name) {
  // Counted in characters; the names that matter are ASCII.
  const size_t chars = utf8_to_utf32(name).size();
  // 7 and 13 are the lengths of "yt-dlp." and "SHA2-256SUMS.". The ending is what spares the
  // lasting files: "yt-dlp.version" stays, while "yt-dlp.version.<uuid>.part" goes.
  if (chars < 7) return false;
  const bool ending = name.ends_with(".part") || name.ends_with(".old");
  const bool beginning = name.starts_with("yt-dlp.") || (chars >= 13 && name.starts_with("SHA2-256SUMS."));
  return ending && beginning;
}

bool update_due_at(std::optional<FileTicks> checked, std::optional<FileTicks> tried, FileTicks now) {
  // A good check rests for 24 hours and a failed one for 1 hour. Checked 30 hours ago and tried 20
  // minutes ago is not due; tried 2 hours ago is. A stamp in the future holds nothing back, so a
  // clock set back cannot stop the checks.
  if (checked && *checked <= now && (now - *checked) < CHECK_INTERVAL) return false;
  if (!tried) return true;
  return now < *tried || now - *tried >= RETRY_INTERVAL;
}

bool update_due(const fs::path& tools) {
  const FileTicks now = music_now();
  return update_due_at(file_ticks(tools / "yt-dlp.checked"), file_ticks(tools / "yt-dlp.tried"), now);
}

// Finding the copy current or the tag still waiting also counts as success and stamps
// yt-dlp.checked; only an error stamps yt-dlp.tried and brings the shorter retry.
OsResult<AcquireOutcome> acquire_ytdlp(const fs::path& tools, bool waiting_rule, const YtdlpSources& sources) {
  auto result = acquire_steps(tools, waiting_rule, sources);
  // Stamped in place: write_whole_file sets the last-write time anew.
  (void)write_whole_file(tools / (result ? "yt-dlp.checked" : "yt-dlp.tried"), "");
  return result;
}

OsResult<void> swap_in_ytdlp(const fs::path& part, const fs::path& exe) {
  auto uuid = try_new_uuid_v4();
  if (!uuid) return std::move(uuid).error();
  const fs::path old = exe.parent_path() / ("yt-dlp." + *uuid + ".old");
  bool moved = false;
  // The old exe is moved aside, not overwritten, since Windows can rename a program that is
  // running but not replace its contents.
  if (is_file(exe)) moved = replace_file(exe, old).ok();
  if (auto renamed = replace_file(part, exe); !renamed) {
    // Puts the old exe back, so a failed swap does not leave the folder without one.
    if (moved) (void)replace_file(old, exe);
    return renamed;
  }
  // Removal can fail while the old copy still runs; its .old name lets delete_leftovers pick it up
  // in a later acquisition.
  if (moved) remove_file_quietly(old);
  return Ok{};
}

void ytdlp_update_thread(const fs::path& tools, const YtdlpSources& sources) {
  // If the lock is taken, another acquisition is already at work and this one gives up instead of
  // queueing.
  std::unique_lock lock(acquire_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Checked again under the lock, because another acquisition may have finished and stamped the
  // folder since the thread was started.
  if (!update_due(tools) || music_helper_off()) return;
  auto result = acquire_ytdlp(tools, true, sources);
  if (!result) write_music_error("yt-dlp update failed; keeping the current copy: " + result.error().text());
}

OsResult<void> start_ytdlp_update(fs::path tools) {
  // The body owns its copy of the path, as the detached thread can outlive the caller. The sources
  // come from the default argument, built on the new thread.
  struct Body : ThreadBody {
    fs::path tools;
    void run() override { ytdlp_update_thread(tools); }
  };
  auto body = std::make_unique<Body>();
  body->tools = std::move(tools);
  return start_detached_thread("yt-dlp-update", std::move(body));
}

}  // namespace vantro
