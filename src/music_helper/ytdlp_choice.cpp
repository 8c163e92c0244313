/*
 * Decides which yt-dlp a music command runs and carries out the user's choices about it.
 * ensure_ytdlp prefers a copy already on disk, starting a background update when one is due, and
 * otherwise asks and downloads while holding acquire_lock. Every path first looks at the off
 * switch, except set_music_helper turning it off.
 */
#include "music_helper/ytdlp_choice.hpp"

#include "base/file_io.hpp"
#include "music_helper/music_jobs.hpp"
#include "music_helper/music_seams.hpp"
#include "url/unicode.hpp"

namespace vantro {
namespace fs = std::filesystem;

CopyChoice choose_copy(const std::optional<Version>& per_user_version, std::optional<FileTicks> per_user_written,
                       std::string_view manifest) {
  const auto pinned = manifest_value(manifest, "version");
  const auto manifest_version = pinned ? parse_version(*pinned) : std::nullopt;
  // Equal versions keep the per-user copy. The dates below count only when one of the versions is
  // unknown, and without a manifest date the per-user copy wins too.
  if (per_user_version && manifest_version)
    return *per_user_version < *manifest_version ? CopyChoice::setup : CopyChoice::per_user;
  const auto manifest_date = pinned ? tag_date(*pinned) : std::nullopt;
  if (!manifest_date || (per_user_written && *per_user_written >= *manifest_date)) return CopyChoice::per_user;
  return CopyChoice::setup;
}

MusicResult<fs::path> ensure_ytdlp(const YtdlpSources& sources) {
  if (music_helper_off()) return MusicReason::helper;
  auto tools = tools_dir();
  if (!tools) return MusicReason::helper;
  const fs::path exe = *tools / "yt-dlp.exe";
  std::optional<fs::path> chosen;
  if (is_file(exe) && sources.setup) {
    std::optional<FileTicks> written;
    if (auto ticks = last_write_ticks(exe); ticks) written = *ticks;
    chosen = choose_copy(installed_version(*tools), written, sources.manifest) == CopyChoice::per_user
                 ? exe
                 : *sources.setup;
  } else if (is_file(exe)) {
    chosen = exe;
  } else if (sources.setup) {
    chosen = *sources.setup;
  }
  if (chosen) {
    // The update runs on its own thread, so this command goes on with the copy chosen above.
    if (update_due(*tools) && !start_ytdlp_update(*tools)) return MusicReason::helper;
    return *chosen;
  }
  // Held across the prompt, so that of two commands arriving together one asks and the other
  // waits, then finds the exe or the switch turned off by the checks below.
  std::lock_guard lock(acquire_lock());
  if (is_file(exe)) return exe;
  if (music_helper_off()) return MusicReason::helper;
  if (!ask_music_consent(DOWNLOAD_PROMPT)) {
    (void)set_helper_off(false);
    return MusicReason::helper;
  }
  auto acquired = acquire_ytdlp(*tools, true, sources);
  if (!acquired) {
    write_music_error("Could not get yt-dlp: " + acquired.error().text());
    return MusicReason::helper;
  }
  return exe;
}

OsResult<bool> set_music_helper(bool on) {
  if (on) {
    if (!music_helper_off()) return false;
    if (!ask_music_consent(TURN_ON_PROMPT)) return true;
    if (auto cleared = set_helper_off(true); !cleared) return std::move(cleared).error();
    return false;
  }
  // The off mark is set before the jobs are cancelled, so steps that check the switch later
  // already see it.
  if (auto marked = set_helper_off(false); !marked) return std::move(marked).error();
  cancel_all_music_jobs();
  return music_helper_off();
}

MusicResult<nlohmann::json> update_ytdlp_now(const YtdlpSources& sources) {
  if (music_helper_off()) return MusicReason::helper;
  auto tools = tools_dir();
  if (!tools) return MusicReason::helper;
  // With no copy at all this is a first download, with ensure_ytdlp's own prompt and the waiting
  // rule. It takes acquire_lock itself, so the lock must not be held here.
  if (!is_file(*tools / "yt-dlp.exe") && !sources.setup) {
    auto ensured = ensure_ytdlp(sources);
    if (!ensured) return ensured.error();
    std::string version;
    if (auto text = read_file_prefix(*tools / "yt-dlp.version", 4096); text)
      version = std::string(trim_white_space(*text));
    return nlohmann::json{{"updated", true}, {"version", version}};
  }
  if (!ask_music_consent(UPDATE_PROMPT)) return nlohmann::json{{"declined", true}};
  // The lock is taken after the prompt, so an open question holds up no other acquisition. Passing
  // false skips the waiting rule.
  OsResult<AcquireOutcome> acquired = [&] {
    std::lock_guard lock(acquire_lock());
    return acquire_ytdlp(*tools, false, sources);
  }();
  if (!acquired) {
    write_music_error("yt-dlp update failed: " + acquired.error().text());
    return MusicReason::helper;
  }
  return nlohmann::json{{"updated", acquired->kind == AcquireOutcome::updated}, {"version", acquired->tag}};
}

}  // namespace vantro
